// The layer's end of the TSTREAM link: a process-wide server on the abstract UNIX socket
// "trvServer<pid>" that serves one client at a time, hands the client's tokens to the state cache and
// the GPU-scope monitors, and streams every token the layer produces to the client, one per frame, through
// an outbound queue drained by a writer thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/plugins/gputgl/shim/TGLSendQueue.h"
#include "core/plugins/gputgl/shim/TStream.h"

class DvxSocket;

class TGLConnection {
 public:
  // The singleton; null before Create and after Destroy.
  static TGLConnection* GetConnection();
  // Starts the server (its listen thread) unless one exists. False when it could not be started.
  static bool Create();
  // Writes what is queued (for at most kFlushTimeoutMs), stops the listen and writer threads, closes the
  // client and releases the server. Called at library unload.
  static void Destroy();

  // The socket name for a process: "trvServer" followed by the decimal process id.
  static void BuildServerName(int32_t pid, char* out, size_t size);

  // A client's bytes from somewhere other than its socket, with the contract of DvxSocket::Read.
  using ReadFunction = uint32_t (*)(void* context, void* buffer, uint32_t n, bool all);
  // Runs the receive loop and the token handlers of one connected client on the caller's thread, its
  // bytes coming from `read`, until `read` reports an error: the path a client's tokens take, for tests
  // and fuzzing, without a listen thread or a socket. Answers go to the server of Create, if one runs.
  static void ServeReader(ReadFunction read, void* context);

  // What the listen thread tells the start-up's wait: whether it has ended, and the last step that
  // failed with its errno. A failing bind is retried every kRetryWaitMs; its report stays until a bind
  // succeeds, so a waiter learns at once that another socket holds the address.
  struct ListenStatus {
    bool ended = false;
    const char* failedStep = nullptr;  // "socket", "bind", "listen", "client time-outs", "receive buffer"
    int error = 0;
  };
  ListenStatus GetListenStatus() const;

  // Queues a token whose header the caller built; the header's size must equal the counted part sizes
  // (a null part counts 0). False, with nothing queued, when no client is connected. When the queue is
  // full the caller waits for room for at most kSendTimeoutMs; then the client is dropped (false).
  bool SendToken(const TSTREAMHeader* header, const void* part1, uint32_t part1Size, const void* part2,
                 uint32_t part2Size);
  // Builds the header: size = payload size (if payload) + the sizes of the non-null extra parts.
  bool SendToken(uint32_t id, uint32_t instance, const void* payload, uint32_t payloadSize,
                 uint32_t partCount, const void* const* parts, const uint32_t* partSizes);
  // Layer lock held: the tokens sent until the matching end (a call's record and its state records)
  // reach the outbound queue's writer together, with one store. Nothing in between may close the client.
  void BeginTokenGroup() { queue_.BeginGroup(); }
  void EndTokenGroup() { queue_.EndGroup(); }

  // The largest payload a client may send; the largest real one is 24 bytes.
  static constexpr uint32_t kMaxInboundPayload = 64 * 1024;
  static constexpr uint32_t kReceiveTimeoutMs = 1000;
  // A client that stops reading for this long is dropped, so senders never block the layer for longer.
  static constexpr uint32_t kSendTimeoutMs = 2000;
  // How long Destroy lets the writer drain the queue to a client that reads.
  static constexpr uint32_t kFlushTimeoutMs = 2000;
  static constexpr uint32_t kRetryWaitMs = 250;

 private:
  TGLConnection() = default;
  ~TGLConnection() = default;

  static void* StaticThreadFunction(void* self);
  void ListenThreadFunction(bool log);
  // Accepts and checks one client; null when running ended first.
  DvxSocket* AcceptClient(DvxSocket* listener);
  void ServeClient();
  uint32_t ReadClient(void* buffer, uint32_t n, bool all);
  // False when the connection must end.
  bool ReceivePayload(uint32_t size);
  void DispatchToken(const TSTREAMHeader& header);
  void ParseTGCToken(const TSTREAMHeader& header);
  void ParseVulkanToken(const TSTREAMHeader& header);
  // The payload of the token being handled, at least `need` bytes; logs and returns false if shorter.
  bool HasPayload(const TSTREAMHeader& header, uint32_t need) const;
  // Layer lock held; the queue is detached first.
  void CloseClient();
  // A timed wait on the layer event, cut short by Destroy.
  void WaitRetry();
  // Null step: the step that failed before has now succeeded.
  void ReportListenFailure(const char* step, int error);
  void ReportListenEnd();
  // Takes the layer lock, numbers and queues one token.
  TGLSendQueue::PushResult Queue(const TSTREAMHeader& header, const void* first, uint32_t firstSize,
                                 uint32_t partCount, const void* const* parts, const uint32_t* partSizes);

  uint64_t thread_ = 0;
  DvxSocket* client_ = nullptr;  // changed only under the layer lock
  // The listener while the thread waits for a client, so that Destroy can end that wait; changed only
  // under the layer lock.
  DvxSocket* listener_ = nullptr;
  TGLSendQueue queue_{kSendTimeoutMs};
  std::atomic<bool> running_{false};
  uint8_t* receiveBuffer_ = nullptr;
  uint32_t receiveCapacity_ = 0;
  uint32_t nextSequence_ = 0;  // never reset, not even across clients
  TGLConnection* retiredNext_ = nullptr;
  ReadFunction reader_ = nullptr;  // null: the client socket
  void* readerContext_ = nullptr;
  mutable std::mutex statusMutex_;  // a leaf lock
  ListenStatus status_;
};
