// Connections and threads of the collector: connecting, the handshake wait, the receive loop,
// disconnection and reaping.
#include "collector/DVXShimConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "collector/CollectorLog.h"
#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "profiler/CoreUtils.h"

namespace TRV {
namespace {

constexpr int kPollStepMs = 100;
constexpr int kSendTimeoutSeconds = 2;
constexpr auto kRetryWait = std::chrono::milliseconds(100);
// How long a connected peer has to identify itself.
constexpr auto kHandshakeWait = std::chrono::seconds(1);
// A peer that named another process is likely to be there again at once: it is not asked every 100 ms.
constexpr int kRetryStepsAfterRefusal = 10;

std::atomic<uint16_t>& InProcessTcpPort() {
  static std::atomic<uint16_t> port{DVXShimConnection::kTcpPort};
  return port;
}

DVXShimConnectionDelegate* DefaultDelegate() {
  // Never deleted, so the pointer stays valid through static destruction, and callers can use the
  // delegate without a null check.
  static DVXShimConnectionDelegate* d = new DVXShimConnectionDelegate;
  return d;
}

DVXShimConnectionMetricDelegate* DefaultMetricDelegate() {
  static DVXShimConnectionMetricDelegate* d = new DVXShimConnectionMetricDelegate;
  return d;
}

// A peer that stops reading must not hold a sender (and the locks around it) for ever.
void SetSendTimeout(int fd) {
  timeval tv{kSendTimeoutSeconds, 0};
  // A send blocked for longer than this returns to its caller instead of waiting on the peer.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Stopped means our side asked for the end, Closed that the peer or an error caused it; the
// receive loop reports only the second.
enum class RecvResult { Ok, Closed, Stopped };

// Receives exactly n bytes into `at`, waiting in 100 ms steps so that `stop` is seen between reads.
RecvResult ReceiveExactly(int fd, uint8_t* at, uint64_t n, const std::atomic<bool>& stop) {
  uint64_t got = 0;
  while (got < n) {
    if (stop.load()) return RecvResult::Stopped;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, kPollStepMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return RecvResult::Closed;
    }
    if (ready == 0) continue;
    // Does not block even if poll's readiness turns out to be stale; EAGAIN then leads back to
    // poll, where the stop flag is checked again. The peer may deliver fewer bytes than asked, so
    // got moves the target forward until n is reached.
    const ssize_t r = recv(fd, at + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<uint64_t>(r);
      continue;
    }
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return RecvResult::Closed;  // 0: the peer closed; any other error ends the connection too
  }
  return RecvResult::Ok;
}

}  // namespace

const char* DVXShimConnection::ConnectionStateName(uint32_t state) {
  // Indexed by the numeric state, so the order must follow the state values. A number past the end
  // yields "Unknown" rather than a read outside the table.
  static const char* const kNames[] = {"DVXDisconnected", "DVXConnected", "DVXReady",
                                       "DVXCapturing",    "DVXCaptured",  "DVXNotAvailable"};
  return state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "Unknown";
}

const char* DVXShimConnection::CaptureBufferStateName(uint32_t state) {
  static const char* const kNames[] = {"EMPTY", "FILLING", "CAPTURED"};
  return state < sizeof(kNames) / sizeof(kNames[0]) ? kNames[state] : "Unknown";
}

DVXShimConnection::AppConnectionData::AppConnectionData(DVXShimConnection* collector)
    : owner(collector),
      receiveBuffer(std::make_unique<CPacketBuffer>()),
      sendBuffer(std::make_unique<CPacketBuffer>()),
      activeCaptureBuffer(std::make_unique<CPacketBuffer>()),
      standbyCaptureBuffer(std::make_unique<CPacketBuffer>()) {}

DVXShimConnection::AppConnectionData::~AppConnectionData() {
  {
    // A handed-out capture buffer keeps standbyBufferMutex until its receiver is done with it.
    std::scoped_lock lock(sendMutex, activeBufferMutex, standbyBufferMutex);
    receiveBuffer.reset();
    sendBuffer.reset();
    activeCaptureBuffer.reset();
    standbyCaptureBuffer.reset();
    processInfo.reset();
    identity.reset();
  }
  std::lock_guard<std::mutex> lock(vulkanMutex);
  vulkanSubmits.Clear();
  activity.clear();
  if (addressInfo != nullptr) freeaddrinfo(addressInfo);
  const int fd = socketFd.exchange(-1);
  if (fd != -1) close(fd);
}

DVXShimConnection::Target DVXShimConnection::InProcess() {
  return Target{static_cast<uint32_t>(getpid()), InProcessTcpPort().load()};
}

void DVXShimConnection::SetInProcessTcpPort(uint16_t port) { InProcessTcpPort() = port; }

DVXShimConnection::DVXShimConnection(DVXShimConnectionDelegate* d, DVXShimConnectionMetricDelegate* m)
    : DVXShimConnection(d, m, InProcess()) {}

DVXShimConnection::DVXShimConnection(DVXShimConnectionDelegate* d, DVXShimConnectionMetricDelegate* m, Target t)
    : DVXShimConnection(d, m, t, WithoutConnectionThread{}) {
  COLLECTOR_LOG(LogLevelInfo, "Starting the process connection thread...");
  connWaitThread = std::thread(&DVXShimConnection::Run, this);
  CoreUtils::SetThreadName(&connWaitThread, "tpdp/connWait");
}

DVXShimConnection::DVXShimConnection(DVXShimConnectionDelegate* d, DVXShimConnectionMetricDelegate* m, Target t,
                                     WithoutConnectionThread)
    : delegate(d != nullptr ? d : DefaultDelegate()),
      metricDelegate(m != nullptr ? m : DefaultMetricDelegate()),
      target(t) {
  Reset();
  running = true;
}

DVXShimConnection::~DVXShimConnection() {
  {
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    running = false;
  }
  threadEnded.notify_all();
  WakeRun();
  if (connWaitThread.joinable()) connWaitThread.join();
  Reset();
}

void DVXShimConnection::SetConnectionState(AppConnectionData* c, uint32_t state) {
  const uint32_t old = c->dvxConnectionState.load();
  if (old == state) return;
  COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Moving dvxConnectionState from %s (%d) to %s (%d).", c->pid.load(),
                ConnectionStateName(old), static_cast<int>(old), ConnectionStateName(state), static_cast<int>(state));
  c->dvxConnectionState = state;
  WakeRun();  // a handshake wait may be over
}

void DVXShimConnection::SetCaptureBufferState(AppConnectionData* c, uint32_t state) {
  const uint32_t old = c->captureBufferState.load();
  if (old == state) return;
  COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Moving captureBufferState from %s (%d) to %s (%d).", c->pid.load(),
                CaptureBufferStateName(old), static_cast<int>(old), CaptureBufferStateName(state),
                static_cast<int>(state));
  c->captureBufferState = state;
}

// Wakes a thread waiting on the socket but keeps the descriptor open, so its number cannot be
// reused while that thread still holds it. sendMutex keeps Disconnect from closing it between the
// load and the shutdown. Callers join the thread next and close afterwards.
void DVXShimConnection::ShutdownSocket(AppConnectionData* c) {
  std::lock_guard<std::mutex> lock(c->sendMutex);
  const int fd = c->socketFd.load();
  if (fd != -1) shutdown(fd, SHUT_RDWR);
}

// Releases the address and the socket but not the record. processInfo stays, because RunAppThread
// looks at it afterwards to decide whether to report the disconnection. A second call finds -1 and
// null and releases nothing again.
void DVXShimConnection::Disconnect(AppConnectionData* c) {
  if (c == nullptr) return;
  COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Disconnecting process '%s'...", c->pid.load(),
                c->processInfo ? c->processInfo->processName : "<unknown>");
  {
    std::lock_guard<std::mutex> lock(c->sendMutex);
    if (c->addressInfo != nullptr) {
      freeaddrinfo(c->addressInfo);
      c->addressInfo = nullptr;
    }
    const int fd = c->socketFd.exchange(-1);
    if (fd != -1) {
      shutdown(fd, SHUT_RDWR);
      close(fd);
    }
  }
  SetConnectionState(c, DVXDisconnected);
}

void DVXShimConnection::Reset() {
  std::vector<AppConnectionData*> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    // Set under connectionMutex, so a thread that is just ending sees it and does not put its
    // record back into finishedConnections after the clear below.
    for (AppConnectionData* c : connections) c->stop = true;
    taken.assign(connections.begin(), connections.end());
    connections.clear();
    connectionsByPid.clear();
    finishedConnections.clear();
  }
  // Joins happen without connectionMutex: a receive thread may be waiting for it in ProcessToken.
  for (AppConnectionData* c : taken) ShutdownSocket(c);
  // All sockets were shut down in the pass before, so the threads wind down side by side and the
  // joins do not add up their waits.
  for (AppConnectionData* c : taken) {
    COLLECTOR_LOG(LogLevelInfo, "[pid:%u] Disconnecting process '%s'...", c->pid.load(),
                  c->processInfo ? c->processInfo->processName : "<unknown>");
    if (c->appConnThread.joinable()) c->appConnThread.join();
    // The receive thread may already have disconnected on its own way out.
    if (c->dvxConnectionState.load() != DVXDisconnected) Disconnect(c);
    delete c;
  }
}

// The record takes over the socket and the address list; its destructor or Disconnect releases
// them. A Unix socket connection passes null for the list.
DVXShimConnection::AppConnectionData* DVXShimConnection::InsertRecord(int socket, addrinfo* ai) {
  auto* c = new AppConnectionData(this);
  c->socketFd = socket;
  c->addressInfo = ai;
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  connections.insert(c);
  return c;
}

void DVXShimConnection::DeleteRecord(AppConnectionData* c) {
  {
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    connections.erase(c);
    finishedConnections.erase(c);
    // The map is keyed by pid, so entries for this record are found by value, and each one is
    // removed lest it dangle after the delete.
    for (auto it = connectionsByPid.begin(); it != connectionsByPid.end();) {
      it = it->second == c ? connectionsByPid.erase(it) : std::next(it);
    }
  }
  delete c;
}

DVXShimConnection::AppConnectionData* DVXShimConnection::TryConnectTGL() {
  // The layer's socket is named after the process it lives in: only a collector in that process has one.
  if (target.pid != static_cast<uint32_t>(getpid())) return nullptr;
  const std::string name = "trvServer" + std::to_string(getpid());
  sockaddr_un address;
  socklen_t length = 0;
  if (!DvxSocket::BuildAbstractAddress(name.c_str(), &address, &length)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return nullptr;
  }
  // The address drops the pid's last digit, so a neighbouring process may own it: only our own
  // layer is served.
  ucred cred{};
  socklen_t credLength = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) != 0 || cred.pid != getpid()) {
    // Said once per server process: the attempt repeats every 100 ms while it holds the address.
    if (foreignServerLogged.exchange(cred.pid) != cred.pid) {
      COLLECTOR_LOG(LogLevelWarning,
                    "The server at '%s' belongs to process %d, not to this process. Closing the connection.",
                    name.c_str(), static_cast<int>(cred.pid));
    }
    close(fd);
    return nullptr;
  }
  SetSendTimeout(fd);
  COLLECTOR_LOG(LogLevelInfo, "Successfully connected to unix socket server");
  AppConnectionData* c = InsertRecord(fd, nullptr);
  COLLECTOR_LOG(LogLevelInfo, "Initiated a connection to a new process.");
  return c;
}

DVXShimConnection::AppConnectionData* DVXShimConnection::TryConnect() {
  if (target.tcpPort == 0) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(kTcpHost, std::to_string(target.tcpPort).c_str(), &hints, &result);
  if (rc != 0 || result == nullptr) {
    COLLECTOR_LOG(LogLevelError, "Failed in getaddrinfo (%d).", rc);
    return nullptr;
  }
  const int fd = socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(result);
    return nullptr;
  }
  if (connect(fd, result->ai_addr, result->ai_addrlen) != 0) {
    close(fd);
    freeaddrinfo(result);
    return nullptr;
  }
  SetSendTimeout(fd);
  AppConnectionData* c = CreateAppConnection(result, fd);
  COLLECTOR_LOG(LogLevelInfo, "Initiated a connection to a new process.");
  return c;
}

DVXShimConnection::AppConnectionData* DVXShimConnection::CreateAppConnection(addrinfo* ai, int socket) {
  return InsertRecord(socket, ai);
}

bool DVXShimConnection::ServesPeer(AppConnectionData* c) {
  // A saved capture names the process it was captured in; it is no peer.
  if (c->replayHeader) return true;
  const uint32_t pid = c->pid.load();
  if (pid == target.pid) return true;
  if (refusedPeerLogged.exchange(pid) != pid) {
    COLLECTOR_LOG(LogLevelWarning, "[pid:%u] Process '%s' is not process %u, which this collector serves. Closing the connection.",
                  pid, c->processInfo ? c->processInfo->processName : "<unknown>", target.pid);
  }
  c->refused = true;
  Disconnect(c);
  return false;
}

void DVXShimConnection::JoinEndedThreads() {
  for (AppConnectionData* c : finishedConnections) {
    if (!c->inHandshake.load() && c->appConnThread.joinable()) c->appConnThread.join();
  }
}

size_t DVXShimConnection::ThreadsNotJoined() {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  size_t n = 0;
  for (AppConnectionData* c : connections) {
    // A record not yet identified nor finished may still be getting its thread from "tpdp/connWait".
    const bool settled = !c->inHandshake.load() && (c->identified.load() || finishedConnections.count(c) != 0);
    n += settled && c->appConnThread.joinable() ? 1 : 0;
  }
  return n;
}

void DVXShimConnection::MarkFinished(AppConnectionData* c) {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  if (c->stop.load() || !running.load()) return;  // whoever stopped it joins it
  finishedConnections.insert(c);
  threadEnded.notify_all();
}

void DVXShimConnection::ReapFinishedConnections() {
  std::lock_guard<std::recursive_mutex> lock(connectionMutex);
  JoinEndedThreads();
  for (auto it = finishedConnections.begin(); it != finishedConnections.end();) {
    AppConnectionData* c = *it;
    if (c->inHandshake.load()) {
      ++it;
      continue;
    }
    // try_lock: a handed-out buffer may keep its mutex for a long time, and its holder may need
    // connectionMutex, which we hold; such a record simply waits for a later round. Once its mutex is
    // free, what the standby buffer holds has been handed out and read: only unread bytes of the
    // active buffer are still wanted.
    std::unique_lock<std::mutex> active(c->activeBufferMutex, std::defer_lock);
    std::unique_lock<std::mutex> standby(c->standbyBufferMutex, std::defer_lock);
    if (std::try_lock(active, standby) != -1) {
      ++it;
      continue;
    }
    const bool drained = c->activeCaptureBuffer->UnreadSize() == 0;
    active.unlock();
    standby.unlock();
    if (!drained) {
      ++it;
      continue;
    }
    c->stop = true;
    if (c->appConnThread.joinable()) c->appConnThread.join();
    it = finishedConnections.erase(it);
    DeleteRecord(c);
  }
}

void DVXShimConnection::WaitInRun(std::chrono::steady_clock::time_point until, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(runMutex);
  runCondition.wait_until(lock, until, [&] { return !running.load() || (done && done()); });
}

void DVXShimConnection::WakeRun() {
  { std::lock_guard<std::mutex> lock(runMutex); }  // a waiter is inside its wait or has yet to look
  runCondition.notify_all();
}

void DVXShimConnection::Run() {
  ConnectUntilReady();
  JoinEndedThreadsUntilStopped();
}

void DVXShimConnection::JoinEndedThreadsUntilStopped() {
  std::unique_lock<std::recursive_mutex> lock(connectionMutex);
  for (;;) {
    JoinEndedThreads();
    if (!running.load()) return;
    threadEnded.wait(lock);
  }
}

void DVXShimConnection::ConnectUntilReady() {
  using Clock = std::chrono::steady_clock;
  while (running.load()) {
    ReapFinishedConnections();
    if (!running.load()) return;
    AppConnectionData* c = TryConnectTGL();
    if (c == nullptr) c = TryConnect();
    if (c == nullptr) {
      // Nothing to wait on for a server that is not there yet: the next attempt comes after a pause.
      WaitInRun(Clock::now() + kRetryWait, nullptr);
      continue;
    }
    if (!running.load()) return;  // Reset deletes the record
    c->inHandshake = true;
    c->appConnThread = std::thread(&DVXShimConnection::AppConnectionThread, c);
    CoreUtils::SetThreadName(&c->appConnThread, "tpdp/appConn");

    WaitInRun(Clock::now() + kHandshakeWait, [c] {
      const uint32_t state = c->dvxConnectionState.load();
      return state == DVXReady || state == DVXDisconnected;
    });
    {
      // Decided under connectionMutex, where identification happens: once stop is set, a late
      // identification can no longer make the record ready behind our back.
      std::lock_guard<std::recursive_mutex> lock(connectionMutex);
      if (c->identified.load()) {
        c->inHandshake = false;
        return;
      }
      c->stop = true;
    }
    const bool refused = c->refused.load();  // said when it was refused
    if (!refused) {
      COLLECTOR_LOG(LogLevelWarning,
                    "The process failed to respond to our connection request. Terminating the connection.");
    }
    ShutdownSocket(c);
    if (c->appConnThread.joinable()) c->appConnThread.join();
    if (c->dvxConnectionState.load() != DVXDisconnected) Disconnect(c);
    DeleteRecord(c);
    if (refused) WaitInRun(Clock::now() + kRetryWait * kRetryStepsAfterRefusal, nullptr);
  }
}

void DVXShimConnection::AppConnectionThread(AppConnectionData* c) {
  if (c == nullptr || c->owner == nullptr) return;
  c->owner->RunAppThread(c);
}

void DVXShimConnection::RunAppThread(AppConnectionData* c) {
  if (c->dvxConnectionState.load() == DVXConnected) {
    if (!SendTSTREAMToken(c, 0, TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 0, nullptr)) {
      COLLECTOR_LOG(LogLevelError, "Error requesting process identification.");
      Disconnect(c);
    }
    uint8_t frameArea[sizeof(TSTREAMBufferHeader)] = {};
    c->receiveBuffer->Initialize();
    const int fd = c->socketFd.load();
    auto invalid = [&] {
      COLLECTOR_LOG(LogLevelError, "[pid:%u] Invalid buffer received. Terminating the process connection.",
                    c->pid.load());
      Disconnect(c);
    };
    while (c->dvxConnectionState.load() != DVXDisconnected && !c->stop.load()) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, kPollStepMs);
      if (ready <= 0) continue;

      const RecvResult head = ReceiveExactly(fd, frameArea, sizeof(frameArea), c->stop);
      if (head == RecvResult::Stopped || c->stop.load()) break;  // a stop closes without a report
      if (head == RecvResult::Closed) {
        // Between frames the area still holds the last frame's magic: a normal close.
        if (TStreamLoad<uint32_t>(frameArea) == TSTREAM_BUFFER_MAGIC) {
          Disconnect(c);
        } else {
          invalid();
        }
        break;
      }
      TSTREAMBufferHeader frame;
      std::memcpy(&frame, frameArea, sizeof(frame));
      if (frame.magic != TSTREAM_BUFFER_MAGIC || frame.length > kMaxTokenBytes) {
        invalid();
        break;
      }
      if (frame.length > 0) {
        uint8_t* at = c->receiveBuffer->Lock(frame.length);
        if (at == nullptr) {
          invalid();
          break;
        }
        const RecvResult body = ReceiveExactly(fd, at, frame.length, c->stop);
        if (body != RecvResult::Ok) {
          c->receiveBuffer->Unlock(0);
          if (body == RecvResult::Closed && !c->stop.load()) {
            COLLECTOR_LOG(LogLevelError,
                          "[pid:%u] Error getting TSTREAMBuffer data. Terminating the process connection.",
                          c->pid.load());
            Disconnect(c);
          }
          break;
        }
        c->receiveBuffer->Unlock(frame.length);
      }

      // A frame may hold several tokens, and a token may span frames.
      CPacketBuffer& in = *c->receiveBuffer;
      bool bad = false;
      // A token may end the connection (a peer that is not our process): nothing after it is read.
      while (in.UnreadSize() >= sizeof(TSTREAMHeader) && !c->stop.load() &&
             c->dvxConnectionState.load() != DVXDisconnected) {
        const uint64_t tokenLength =
            uint64_t{TStreamLoad<TSTREAMHeader>(in.ReadPointer()).size} + sizeof(TSTREAMHeader);
        if (tokenLength > kMaxTokenBytes) {
          bad = true;
          break;
        }
        if (in.UnreadSize() < tokenLength) break;
        ProcessToken(c, in.ReadPointer(), static_cast<uint32_t>(tokenLength));
        in.Free(static_cast<uint32_t>(tokenLength));
      }
      if (bad) {
        invalid();
        break;
      }
    }
  }

  // Only a connection that was reported connected is reported gone (not one refused or given up).
  if (c->dvxConnectionState.load() == DVXDisconnected && c->identified.load()) {
    delegate->OnApplicationDisconnected(c->pid.load());
  }
  MarkFinished(c);
}

}  // namespace TRV
