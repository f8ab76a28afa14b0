/*
 * Runs a one-client-at-a-time token server on a listen thread and queues outgoing tokens for the
 * writer side of the queue. The listen thread binds, accepts and vets a client, reads header and
 * payload frames in a loop and dispatches them by group to the state cache. Senders on other
 * threads go through SendToken and Queue, which take the layer lock. That lock also guards
 * client_, listener_ and the sequence counter, while running_ is the atomic that ends the loops.
 * Detach has to come before taking the layer lock whenever a sender may be waiting for room,
 * because it waits with that lock held.
 */
#include "core/plugins/gputgl/shim/TGLConnection.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";
constexpr uint32_t kInitialReceiveCapacity = 4096;
constexpr uint32_t kMaxTokenPayload = UINT32_MAX - sizeof(TSTREAMHeader);  // frame length is a u32

std::atomic<TGLConnection*> g_connection{nullptr};
// Servers that Destroy released. Kept, not freed: a sender may have fetched the pointer just before
// Destroy and still be waiting for the layer lock; it then finds no client and returns false.
TGLConnection* g_retired = nullptr;

TGLStateCache* Cache() { return TGLStateCache::GetCache(); }

// Profiling tools reach the layer from the same user, as root, or (on Android) as the shell user.
bool PeerAllowed(uid_t uid) {
  if (uid == geteuid() || uid == 0) return true;
#ifdef __ANDROID__
  if (uid == 2000) return true;
#endif
  return false;
}

}  // namespace

// The acquire load pairs with the release store in Create, so a caller that sees the pointer also
// sees the receive buffer and the started queue.
TGLConnection* TGLConnection::GetConnection() { return g_connection.load(std::memory_order_acquire); }

void TGLConnection::BuildServerName(int32_t pid, char* out, size_t size) {
  snprintf(out, size, "trvServer%d", static_cast<int>(pid));
}

// Holding the layer lock across the check and the store keeps two callers from both building a
// server. Each failing step undoes the ones before it, and a later call may try again.
bool TGLConnection::Create() {
  TGLLayerLock lock;
  if (GetConnection() != nullptr) return true;
  TGLConnection* connection = new (std::nothrow) TGLConnection;
  if (connection == nullptr) return false;
  connection->receiveBuffer_ = static_cast<uint8_t*>(malloc(kInitialReceiveCapacity));
  if (connection->receiveBuffer_ == nullptr) {
    delete connection;
    return false;
  }
  connection->receiveCapacity_ = kInitialReceiveCapacity;
  if (!connection->queue_.Start()) {
    free(connection->receiveBuffer_);
    delete connection;
    return false;
  }
  // Must be set before the thread exists: its loop tests this on entry and would end at once.
  connection->running_ = true;
  Cache()->GetEvent()->Reset();  // a stale count would cut the new thread's first wait short
  g_connection.store(connection, std::memory_order_release);
  if (!DvxOsUtils::ThreadCreate(StaticThreadFunction, connection, &connection->thread_)) {
    g_connection.store(nullptr, std::memory_order_release);
    connection->queue_.Stop();
    free(connection->receiveBuffer_);
    delete connection;
    return false;
  }
  return true;
}

// The exchange lets one caller do the teardown; a second one gets null and returns. The order is
// drain, detach, stop and wake the listen thread, join it, stop the writer, and only then take the
// buffer away, since the listen thread uses it until the join.
void TGLConnection::Destroy() {
  TGLConnection* connection = g_connection.exchange(nullptr, std::memory_order_acq_rel);
  if (connection == nullptr) return;
  // Without the layer lock: senders still running may need it to queue, and the writer needs none.
  connection->queue_.Flush(kFlushTimeoutMs);
  // A sender waiting for room holds the layer lock inside Queue. Detaching makes it give up, so
  // the Lock below need not sit out its wait of up to 2000 ms.
  connection->queue_.Detach();
  TGLStateCache* cache = Cache();
  cache->Lock();
  // Cleared under the layer lock because the listen thread tests it under the same lock before it
  // stores listener_ or client_. Either it sees false here and backs out, or its socket is already
  // visible below and gets shut down.
  connection->running_ = false;
  // A read blocked on the client, or a wait for one, returns once its socket is shut down.
  if (connection->client_ != nullptr) connection->client_->Shutdown();
  if (connection->listener_ != nullptr) connection->listener_->Shutdown();
  cache->Unlock();
  cache->GetEvent()->Signal();  // ends the thread's timed waits
  // Joined without the layer lock, which the thread itself needs on its way out to clear listener_
  // or close its client.
  DvxOsUtils::ThreadJoin(connection->thread_);
  connection->queue_.Stop();

  cache->Lock();
  connection->CloseClient();
  free(connection->receiveBuffer_);
  connection->receiveBuffer_ = nullptr;
  connection->receiveCapacity_ = 0;
  // The object joins the retired list whole, so its queue and its null client_ stay valid for a
  // late sender, whose Queue call then answers kNoClient.
  connection->retiredNext_ = g_retired;
  g_retired = connection;
  cache->Unlock();
}

// Returns a copy made under the mutex, so the step and its errno come from the same report.
TGLConnection::ListenStatus TGLConnection::GetListenStatus() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

void TGLConnection::ReportListenFailure(const char* step, int error) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.failedStep = step;
  status_.error = step != nullptr ? error : 0;
}

// Leaves failedStep and error as they are, so a waiter that sees the end can still tell which step
// caused it.
void TGLConnection::ReportListenEnd() {
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_.ended = true;
}

void* TGLConnection::StaticThreadFunction(void* self) {
  static_cast<TGLConnection*>(self)->ListenThreadFunction(true);
  return nullptr;
}

void TGLConnection::WaitRetry() {
  DvxEvent* event = Cache()->GetEvent();
  event->MutexLock();
  event->WaitWithTimeout(kRetryWaitMs);
  event->MutexUnlock();
}

// Each turn makes a fresh listener, takes one client from it, drops the listener, serves the
// client and pauses before binding the name again. A failing bind is retried, but a failure to
// create the socket, to listen or to set the time-outs ends the thread for good.
void TGLConnection::ListenThreadFunction(bool log) {
  if (log) __android_log_print(ANDROID_LOG_DEBUG, kTag, "In %s", "ListenThreadFunction");
  TGLStateCache* cache = Cache();
  // Enough for the longest name: 9 letters, up to 11 characters of a signed 32-bit number and the
  // terminator make 21.
  char name[32];
  BuildServerName(DvxOsUtils::GetProcessID(), name, sizeof(name));

  while (running_) {
    DvxSocket* listener = DvxSocket::Create(true);
    if (listener == nullptr) {
      ReportListenFailure("socket", errno);
      running_ = false;
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "Could not create listener socket");
      break;
    }
    bool bound = false;
    // Ends either bound or because running_ was cleared. In the second case there is no failure to
    // report, which is why bound is tested again below.
    while (running_ && !(bound = listener->Bind(name))) {
      ReportListenFailure("bind", errno);
      WaitRetry();
    }
    // Wipes the report of earlier failed attempts, so a waiter no longer takes the address for
    // occupied.
    if (bound) ReportListenFailure(nullptr, 0);
    if (!bound || !listener->Listen()) {
      if (bound) ReportListenFailure("listen", errno);
      DvxSocket::Destroy(listener);
      break;
    }
    cache->Lock();
    if (!running_) {  // Destroy ran already; it could not see this listener
      cache->Unlock();
      DvxSocket::Destroy(listener);
      break;
    }
    listener_ = listener;
    cache->Unlock();
    cache->OnConnectionThreadStart();
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Ready to accept a socket");

    DvxSocket* client = AcceptClient(listener);
    cache->Lock();
    // Cleared under the lock before the listener is destroyed; otherwise Destroy could shut down a
    // freed socket.
    listener_ = nullptr;
    cache->Unlock();
    DvxSocket::Destroy(listener);  // one client at a time: nobody else can connect from here on
    // AcceptClient gives null only once running_ is clear, so this is the normal way out and
    // reports nothing.
    if (client == nullptr) break;
    // Set before the client is published, so no read or write on it runs without a limit. The
    // receive time-out is also what brings ReceivePayload back to look at running_.
    if (!client->SetReceiveTimeout(kReceiveTimeoutMs) || !client->SetSendTimeout(kSendTimeoutMs)) {
      ReportListenFailure("client time-outs", errno);
      DvxSocket::Destroy(client);
      break;
    }
    cache->Lock();
    if (!running_) {  // Destroy ran after the accept; it could not see this client
      cache->Unlock();
      DvxSocket::Destroy(client);
      break;
    }
    // The pointer, the attached queue and the connected state change within one hold of the lock,
    // so a sender sees all three or none.
    client_ = client;
    queue_.Attach(client);
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Connected to a client");
    cache->OnConnected();
    cache->Unlock();

    ServeClient();

    queue_.Detach();  // before the layer lock, so that senders waiting for room give up at once
    cache->Lock();
    CloseClient();
    cache->Unlock();
    // Keeps a client that connects and drops at once from spinning this loop; Destroy's signal
    // cuts the pause short.
    WaitRetry();
  }
  // Every exit above is a break or the loop condition, so the end is reported whatever the reason.
  ReportListenEnd();
  cache->OnConnectionThreadEnd();
}

// Keeps accepting until a client passes the uid check. A refused one costs only its own socket,
// and the listener stays open for the next.
DvxSocket* TGLConnection::AcceptClient(DvxSocket* listener) {
  while (running_) {
    DvxSocket* client = listener->Accept();
    if (client == nullptr) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Woken at once by a client, or by Destroy shutting the listener down (then running_ is clear).
        pollfd ready{listener->GetDescriptor(), POLLIN, 0};
        // Has no time-out, so it relies on Destroy shutting down the published listener. Whatever
        // ends the poll, the loop tests running_ and tries the accept again.
        poll(&ready, 1, -1);
      } else {
        WaitRetry();  // pending clients that cannot be taken now would wake a poll at once
      }
      continue;
    }
    uid_t uid = 0;
    // A client whose uid cannot be read is refused as well.
    if (client->GetPeerUid(&uid) && PeerAllowed(uid)) return client;
    __android_log_print(ANDROID_LOG_WARN, kTag, "Refused a client of uid %d",
                        client->GetPeerUid(&uid) ? static_cast<int>(uid) : -1);
    DvxSocket::Destroy(client);
  }
  return nullptr;
}

void TGLConnection::CloseClient() {
  // Caller holds the layer lock, so no sender is writing to the socket being closed.
  if (client_ == nullptr) return;
  // The listen thread has usually detached already, so this has to be harmless when repeated.
  queue_.Detach();
  queue_.ReleaseRing();
  DvxSocket::Destroy(client_);
  client_ = nullptr;
  // Reached only if there was a client, so each OnConnected is matched by one OnDisconnected.
  Cache()->OnDisconnected();
}

// Returning ends this client's connection, not the server. A bad frame closes it because the start
// of the next token could no longer be relied on, whereas an unknown id within a known group is
// merely skipped.
void TGLConnection::ServeClient() {
  while (running_) {
    TSTREAMHeader header;
    // Anything but a whole header ends the connection, be it an error or a short count.
    if (ReadClient(&header, sizeof(header), true) != sizeof(header)) return;
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Received token 0x%x", header.id);
    const uint8_t group = TStreamGroupOf(header.id);
    if (group != TSTREAM_GROUP_TGC && group != TSTREAM_GROUP_EGL && group != TSTREAM_GROUP_VK) {
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "Closing the connection on token 0x%x", header.id);
      return;
    }
    // Checked before any allocation, so the client's number never sizes a larger buffer: 65536
    // bytes pass, 65537 close the connection.
    if (header.size > kMaxInboundPayload) {
      __android_log_print(ANDROID_LOG_ERROR, kTag,
                          "Closing the connection on token 0x%x: payload of %u bytes is over %u", header.id,
                          header.size, kMaxInboundPayload);
      return;
    }
    // A token without payload leaves the previous token's bytes in the buffer, so a handler must
    // check HasPayload before it reads any.
    if (header.size > 0 && !ReceivePayload(header.size)) return;
    DispatchToken(header);
  }
}

// Reads client_ without the layer lock. That holds because only the listen thread changes it while
// that thread runs; Destroy touches it after the join.
uint32_t TGLConnection::ReadClient(void* buffer, uint32_t n, bool all) {
  return reader_ != nullptr ? reader_(readerContext_, buffer, n, all) : client_->Read(buffer, n, all);
}

// The connection lives on the stack and is never published; its queue is not started and its
// client_ stays null.
void TGLConnection::ServeReader(ReadFunction read, void* context) {
  TGLConnection connection;
  connection.receiveBuffer_ = static_cast<uint8_t*>(malloc(kInitialReceiveCapacity));
  if (connection.receiveBuffer_ == nullptr) return;
  connection.receiveCapacity_ = kInitialReceiveCapacity;
  connection.reader_ = read;
  connection.readerContext_ = context;
  connection.running_ = true;
  connection.ServeClient();
  // Frees the current buffer, which ReceivePayload may have replaced, or null if that allocation
  // failed.
  free(connection.receiveBuffer_);
}

// The buffer only grows, and the old one is freed first because its contents are no longer needed.
// A failed allocation clears running_ and so ends the whole server loop, not just this client.
bool TGLConnection::ReceivePayload(uint32_t size) {
  if (size > receiveCapacity_) {
    free(receiveBuffer_);
    receiveBuffer_ = static_cast<uint8_t*>(malloc(size));
    if (receiveBuffer_ == nullptr) {
      ReportListenFailure("receive buffer", ENOMEM);
      receiveCapacity_ = 0;
      running_ = false;
      return false;
    }
    receiveCapacity_ = size;
  }
  uint32_t received = 0;
  while (received < size) {
    if (!running_) return false;
    // One read at a time so that running is looked at after every receive time-out.
    const uint32_t n = ReadClient(receiveBuffer_ + received, size - received, false);
    // Tested before the addition, as the error value is not a byte count. A payload of 24 bytes
    // arriving as 10, 0 and 14 moves received through 10, 10 and 24.
    if (n == DvxSocket::kError) return false;
    received += n;
  }
  return true;
}

void TGLConnection::DispatchToken(const TSTREAMHeader& header) {
  switch (TStreamGroupOf(header.id)) {
    case TSTREAM_GROUP_VK:
      ParseVulkanToken(header);
      break;
    case TSTREAM_GROUP_EGL:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "Unhandled EGL token");
      break;
    // Only the TGC group can get here, since ServeClient closes the connection on groups other
    // than the three it knows.
    default:
      ParseTGCToken(header);
      break;
  }
}

// A longer payload passes and its extra bytes are ignored: with 4 needed, 8 is accepted and 3 is
// not. A short one loses only its token, as its bytes have been read and the stream stays in step.
bool TGLConnection::HasPayload(const TSTREAMHeader& header, uint32_t need) const {
  if (header.size >= need) return true;
  __android_log_print(ANDROID_LOG_WARN, kTag, "Ignored token 0x%x: %u payload bytes, %u needed", header.id,
                      header.size, need);
  return false;
}

void TGLConnection::ParseTGCToken(const TSTREAMHeader& header) {
  TGLStateCache* cache = Cache();
  const uint8_t* payload = receiveBuffer_;
  switch (header.id) {
    case TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS");
      cache->RegisterContexts();
      break;
    case TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER: {
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER");
      if (!HasPayload(header, sizeof(TSTREAMSetFrameDelimiterPayload))) break;
      cache->SetFrameDelimiters(TStreamLoad<uint32_t>(payload + offsetof(TSTREAMSetFrameDelimiterPayload, flags)));
      break;
    }
    case TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER: {
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER");
      if (!HasPayload(header, sizeof(TSTREAMGpuScopeCounterPayload))) break;
      const uint32_t enable = TStreamLoad<uint32_t>(payload + offsetof(TSTREAMGpuScopeCounterPayload, enable));
      const uint32_t group = TStreamLoad<uint32_t>(payload + offsetof(TSTREAMGpuScopeCounterPayload, group));
      const uint32_t countable =
          TStreamLoad<uint32_t>(payload + offsetof(TSTREAMGpuScopeCounterPayload, countable));
      cache->SetGpuScopeCounter(enable != 0, group, countable);
      break;
    }
    case TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE: {
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE");
      if (!HasPayload(header, sizeof(TSTREAMGpuScopeApiEnablePayload))) break;
      if (!cache->IsGpuScopeSupported()) break;
      // The mode goes in before the enable, and the flag comes last with release order, so a
      // thread that acquires it as true also sees both.
      cache->GpuScopeAPISetMode(TStreamLoad<uint32_t>(payload + offsetof(TSTREAMGpuScopeApiEnablePayload, mode)));
      cache->GpuScopeAPIEnable(true);
      TglShimEntry::startCaptureRequested.store(true, std::memory_order_release);
      break;
    }
    case TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE");
      if (!cache->IsGpuScopeSupported()) break;
      cache->GpuScopeAPIEnable(false);
      TglShimEntry::startCaptureRequested.store(false, std::memory_order_release);
      break;
    default:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "Unhandled TGC token");
      break;
  }
}

void TGLConnection::ParseVulkanToken(const TSTREAMHeader& header) {
  TGLStateCache* cache = Cache();
  switch (header.id) {
    case TSTREAM_VK_PROFILER_REQUEST_FRAME: {
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_VK_PROFILER_REQUEST_FRAME");
      if (!HasPayload(header, sizeof(TSTREAMVkRequestFramePayload))) break;
      const uint64_t device =
          TStreamLoad<uint64_t>(receiveBuffer_ + offsetof(TSTREAMVkRequestFramePayload, device));
      __android_log_print(ANDROID_LOG_INFO, kTag, "TGL_SHIM: TSTREAM_VK_TXPROFILER_REQUEST_FRAME (%llu)",
                          static_cast<unsigned long long>(device));
      // The handle from the wire is only compared with registered devices, never dereferenced.
      cache->RequestFrameCapture(reinterpret_cast<VkDevice>(device));
      break;
    }
    case TSTREAM_VK_PROFILER_START_CAPTURE:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_VK_PROFILER_START_CAPTURE");
      cache->StartCaptureImmediate();
      break;
    case TSTREAM_VK_PROFILER_STOP_CAPTURE:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "TSTREAM_VK_PROFILER_STOP_CAPTURE");
      cache->StopCaptureImmediate();
      break;
    default:
      __android_log_print(ANDROID_LOG_DEBUG, kTag, "Unhandled vulkan token");
      break;
  }
}

// The lock is held across the push, so sequence numbers follow queue order. It must be re-entrant,
// because callers between BeginTokenGroup and EndTokenGroup already hold it.
TGLSendQueue::PushResult TGLConnection::Queue(const TSTREAMHeader& header, const void* first, uint32_t firstSize,
                                               uint32_t partCount, const void* const* parts,
                                               const uint32_t* partSizes) {
  TGLLayerLock lock;
  if (Cache()->GetConnectionState() < TGLConnected || client_ == nullptr) return TGLSendQueue::PushResult::kNoClient;
  return queue_.Push(header, first, firstSize, partCount, parts, partSizes, &nextSequence_);
}

bool TGLConnection::SendToken(const TSTREAMHeader* header, const void* part1, uint32_t part1Size,
                              const void* part2, uint32_t part2Size) {
  if (header == nullptr) return false;
  // Summed in 64 bits so that it cannot wrap: sizes 0xFFFFFFFF and 2 would give 1 in 32 bits and
  // match a header that says 1.
  const uint64_t total = uint64_t{part1 != nullptr ? part1Size : 0u} + (part2 != nullptr ? part2Size : 0u);
  if (header->size != total || total > kMaxTokenPayload) return false;
  // The second part travels as an array of one element, which lets both SendToken forms share
  // Queue.
  return Queue(*header, part1, part1Size, 1, &part2, &part2Size) == TGLSendQueue::PushResult::kQueued;
}

bool TGLConnection::SendToken(uint32_t id, uint32_t instance, const void* payload, uint32_t payloadSize,
                              uint32_t partCount, const void* const* parts, const uint32_t* partSizes) {
  // Without both arrays the extra parts are dropped and the payload goes out alone.
  if (parts == nullptr || partSizes == nullptr) partCount = 0;
  uint64_t total = payload != nullptr ? payloadSize : 0;
  // Null parts add nothing, whatever their size entry says: a payload of 16 with parts of 8, null
  // and 12 makes 36.
  for (uint32_t i = 0; i < partCount; ++i) {
    if (parts[i] != nullptr) total += partSizes[i];
  }
  if (total > kMaxTokenPayload) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Token 0x%x of %llu bytes cannot be framed", id,
                        static_cast<unsigned long long>(total));
    return false;
  }
  // The cast loses nothing, as the total was checked against kMaxTokenPayload above.
  const TSTREAMHeader header{id, static_cast<uint32_t>(total), instance};
  switch (Queue(header, payload, payloadSize, partCount, parts, partSizes)) {
    case TGLSendQueue::PushResult::kQueued:
      return true;
    // Not logged, since this is the ordinary answer for every token sent while nobody is
    // connected.
    case TGLSendQueue::PushResult::kNoClient:
      return false;
    default:
      // Nothing of the token went out, frame header first; tools that read the log know the code.
      __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed at line %d", 188);
      return false;
  }
}
