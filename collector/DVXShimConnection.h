// The collector: the client end of the TSTREAM link to the layer of this process (abstract UNIX
// socket) or, as second choice, to a GL ES driver shim over TCP on the loopback address. One receive
// thread per connection turns tokens into delegate calls and fills the connection's capture buffers.
// Everything a peer sends is bounded before use: a hostile peer loses its connection, never the process.
#pragma once

#include <netdb.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collector/CPacketBuffer.h"
#include "collector/CaptureDataBound.h"
#include "collector/DVXShimConnectionDelegate.h"
#include "collector/QueueSubmitStore.h"
#include "collector/VulkanAPITracePacket.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace TRV {

// A handed-out capture buffer: valid while `lock` holds the connection's standby-buffer mutex.
struct DvxScopeBufferData {
  char* data = nullptr;
  uint64_t size = 0;
  std::unique_lock<std::mutex> lock;
};

enum DVXConnectionState : uint32_t {
  DVXDisconnected = 0,
  DVXConnected = 1,
  DVXReady = 2,
  DVXCapturing = 3,
  DVXCaptured = 4,
  DVXNotAvailable = 5,
};

enum CaptureBufferState : uint32_t {
  EMPTY = 0,
  FILLING = 1,
  CAPTURED = 2,
};

class DVXShimConnection {
 public:
  // Largest frame or token accepted from a peer; anything bigger ends the connection.
  static constexpr uint64_t kMaxTokenBytes = uint64_t{64} << 20;
  static constexpr const char* kTcpHost = "127.0.0.1";
  // Where a GL ES driver shim's profiling server listens.
  static constexpr uint16_t kTcpPort = 20817;

  // The process a collector serves and where it looks for that process's peer. A peer that names
  // another process is logged and closed, and the attempts go on: any local program can listen on the
  // TCP port, so only the identity the collector was made for is served.
  struct Target {
    // The traced process. When it is this process (the profiler core's collector), the layer's
    // abstract socket is tried first; a collector outside the traced process uses TCP only.
    uint32_t pid;
    // Loopback port of the GL ES driver shim; 0: none.
    uint16_t tcpPort;
  };
  // This process, with the shim port SetInProcessTcpPort chose (kTcpPort unless changed).
  static Target InProcess();
  // The shim port of in-process collectors made from now on. Tests choose a port of their own, so
  // that no test run meets a real shim, a traced program or another test run.
  static void SetInProcessTcpPort(uint16_t port);

  struct AppConnectionData {
    explicit AppConnectionData(DVXShimConnection* collector);
    ~AppConnectionData();
    AppConnectionData(const AppConnectionData&) = delete;
    AppConnectionData& operator=(const AppConnectionData&) = delete;

    DVXShimConnection* owner;
    std::unique_ptr<TSTREAMProcessIdentityPayload> identity;
    // Written once, under connectionMutex, by the first identification.
    std::unique_ptr<TSTREAMShimProcessPayload> processInfo;
    std::atomic<uint32_t> captureFlags{0};
    std::atomic<bool> peerIsVulkanLayer{false};
    std::map<uint32_t, DvxClientActivityCounts> activity;  // under connectionMutex
    std::atomic<uint32_t> dvxConnectionState{DVXConnected};
    std::atomic<uint32_t> captureBufferState{EMPTY};
    std::unique_ptr<CPacketBuffer> receiveBuffer, sendBuffer, activeCaptureBuffer, standbyCaptureBuffer;
    QueueSubmitStore vulkanSubmits;  // under vulkanMutex
    CaptureDrops captureDrops;       // under activeBufferMutex
    std::thread appConnThread;
    addrinfo* addressInfo = nullptr;
    std::atomic<int> socketFd{-1};  // closed only under sendMutex
    std::mutex sendMutex, activeBufferMutex, standbyBufferMutex, vulkanMutex;
    std::atomic<bool> stop{false};
    std::atomic<bool> traxFileReceived{false}, screenshotReceived{false};

    // Set once the connection has been made ready by its peer's identification; stays set after a
    // later disconnection, so a handshake is never mistaken for a failed one.
    std::atomic<bool> identified{false};
    // The peer named a process this collector does not serve; it was closed.
    std::atomic<bool> refused{false};
    // "tpdp/connWait" still decides about this record (handshake wait); nobody else may reap it.
    std::atomic<bool> inHandshake{false};
    // Mirror of processInfo->processId for lock-free log lines; 0 until identified.
    std::atomic<uint32_t> pid{0};
    // A replayed capture file: the full path (the process name the owner looks up) and the file's
    // marker and clock offset, which every fresh capture header of the replay keeps.
    std::string replayPath;
    std::optional<CaptureHeader> replayHeader;
  };

  // The in-process collector (Target InProcess()).
  DVXShimConnection(DVXShimConnectionDelegate* delegate, DVXShimConnectionMetricDelegate* metricDelegate);
  DVXShimConnection(DVXShimConnectionDelegate* delegate, DVXShimConnectionMetricDelegate* metricDelegate,
                    Target target);
  // A collector for `target` that makes no connection of its own (no "tpdp/connWait"): tests and fuzzing
  // hand it a connected socket (CreateAppConnection) and run that connection's receive loop on their own
  // thread (AppConnectionThread), or replay a capture file there (ReplaySavedCapture).
  struct WithoutConnectionThread {};
  DVXShimConnection(DVXShimConnectionDelegate* delegate, DVXShimConnectionMetricDelegate* metricDelegate,
                    Target target, WithoutConnectionThread);
  ~DVXShimConnection();
  DVXShimConnection(const DVXShimConnection&) = delete;
  DVXShimConnection& operator=(const DVXShimConnection&) = delete;

  void Reset();
  void Disconnect(AppConnectionData* c);
  AppConnectionData* TryConnectTGL();
  AppConnectionData* TryConnect();
  AppConnectionData* CreateAppConnection(addrinfo* ai, int socket);
  static void AppConnectionThread(AppConnectionData* c);
  // Joins the threads that have ended and deletes their records once nothing captured is left to hand
  // out. Runs on "tpdp/connWait" while it looks for a peer and at the end of every retrieval: after the
  // first ready peer that thread only joins ended threads, the records stay for the retrievals.
  void ReapFinishedConnections();
  // Connection and replay threads started and not joined yet, running or ended (tests).
  size_t ThreadsNotJoined();

  // Tokens and capture control.
  void ProcessToken(AppConnectionData* c, const void* token, uint32_t length);
  bool SendTSTREAMToken(AppConnectionData* c, uint32_t instance, uint32_t id, uint32_t size, const void* payload);
  void EnableGpuScopeCounter(uint32_t pid, uint32_t group, uint32_t counter, bool enable);
  void StartPeriodicMetrics(uint32_t pid, bool start);
  void StartRendercallMetrics(uint32_t pid, bool start);
  void EnableTraceHWCounterTAVO(uint32_t pid, uint32_t group, uint32_t countable, bool enable);
  void EnableRealtimeHWCounterTAVO(uint32_t pid, uint32_t group, uint32_t countable, bool enable);
  void EnableFrameRateReport(uint32_t pid, bool enable);
  void BeginCapture(uint32_t pid, uint32_t flags, uint32_t mode, bool verbose);
  void EndCapture(uint32_t pid);

  // Capture buffers and saved captures.
  bool ScrapeThenFlushCaptureBuffer(uint32_t pid, DvxScopeBufferData* out);
  bool ScrapeThenFlushVulkanAPITraceData(uint32_t pid,
                                         std::unordered_map<uint64_t, std::vector<VulkanAPITracePacket>>& out);
  bool LoadSavedCapture(const std::string& path, const std::string& name,
                        std::function<void(const std::string&)> done);
  // LoadSavedCapture on the caller's thread, with no pause between tokens: returns when the replay has
  // ended (tests and fuzzing).
  bool ReplaySavedCapture(const std::string& path, const std::string& name);

  // The snapshot's context among a connection's activity records (0 when there are none).
  static uint32_t ChooseSnapshotContext(const std::map<uint32_t, DvxClientActivityCounts>& activity, bool verbose);
  static const char* ConnectionStateName(uint32_t state);
  static const char* CaptureBufferStateName(uint32_t state);
  static CaptureHeader MakeCaptureHeader(uint32_t pid, uint32_t marker);

  std::atomic<bool> running{false};

 private:
  // "tpdp/connWait": connects until the first peer is ready, then joins the connection and replay
  // threads as they end until the collector is destroyed. The profiler core of a traced process is
  // never shut down, so no later caller would join what ends after that, such as the layer's
  // connection, which ends when the process exits.
  void Run();
  void ConnectUntilReady();
  void JoinEndedThreadsUntilStopped();
  // Joins the thread of every finished record that "tpdp/connWait" is not still deciding about. The
  // caller holds connectionMutex; a record is entered as finished by its thread's last step under it.
  void JoinEndedThreads();
  // The last step of a connection or replay thread that nobody stopped: its record waits to be reaped.
  void MarkFinished(AppConnectionData* c);
  // Waits until `until`, until `done` (may be null) holds, or until running ends.
  void WaitInRun(std::chrono::steady_clock::time_point until, const std::function<bool()>& done);
  void WakeRun();
  void RunAppThread(AppConnectionData* c);
  bool StartReplay(const std::string& path, const std::string& name, std::function<void(const std::string&)> done,
                   bool ownThread);
  void ReplayThread(AppConnectionData* c, std::string path, std::function<void(const std::string&)> done, FILE* file,
                    std::chrono::milliseconds pause);
  // Removes a record from every table and deletes it; its thread must have ended.
  void DeleteRecord(AppConnectionData* c);
  AppConnectionData* InsertRecord(int socket, addrinfo* ai);
  AppConnectionData* FindConnection(uint32_t pid);
  template <typename Fn>
  void ForEachTarget(uint32_t pid, Fn&& fn);

  void SetConnectionState(AppConnectionData* c, uint32_t state);
  void SetCaptureBufferState(AppConnectionData* c, uint32_t state);
  // Enters the process record (first identification only); the caller holds connectionMutex.
  bool AdoptProcessRecord(AppConnectionData* c, const TSTREAMShimProcessPayload& record);
  void Identify(AppConnectionData* c, const char* readyLine);
  // Whether the identified peer is the process this collector serves; a peer that is not is logged,
  // marked refused and disconnected. The caller holds connectionMutex.
  bool ServesPeer(AppConnectionData* c);
  void AppendCaptureData(AppConnectionData* c, const uint8_t* token, uint32_t length);
  void ProcessQueueSubmit(AppConnectionData* c, const TSTREAMHeader& header, const uint8_t* payload, uint32_t size);
  void ProcessSnapshotFile(AppConnectionData* c, const uint8_t* payload, uint32_t size, bool screenshot);
  void ProcessCounterValue(AppConnectionData* c, const TSTREAMHeader& header, const uint8_t* payload,
                           uint32_t size, bool keyed);
  void SendControl(uint32_t pid, uint32_t instance, uint32_t id, uint32_t size, const void* payload);
  void ShutdownSocket(AppConnectionData* c);

  std::map<uint32_t, AppConnectionData*> connectionsByPid;
  std::set<AppConnectionData*> connections;
  std::set<AppConnectionData*> finishedConnections;
  std::thread connWaitThread;
  // The connection thread's waits between attempts and for a handshake end at once when running ends
  // or a connection's state moves. A leaf lock: nothing is taken while holding it.
  std::mutex runMutex;
  std::condition_variable runCondition;
  std::recursive_mutex connectionMutex;
  // Signalled when a record is marked finished and when running is cleared (both under connectionMutex).
  std::condition_variable_any threadEnded;
  DVXShimConnectionDelegate* delegate;
  DVXShimConnectionMetricDelegate* metricDelegate;
  const Target target;
  // The last foreign process found on our layer address (only "tpdp/connWait" touches it).
  std::atomic<pid_t> foreignServerLogged{0};
  // The last process a peer named that this collector does not serve (said once, not per attempt).
  std::atomic<uint32_t> refusedPeerLogged{0};
};

}  // namespace TRV
