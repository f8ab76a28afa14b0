#include "core/plugins/gputgl/shim/TGLSendQueue.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <utility>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";
constexpr size_t kMinBufferCapacity = 64 * 1024;
constexpr size_t kCacheLine = 64;
constexpr size_t kPrefetchDistance = 1024;
// Room is given back to senders after every write call, and a call into a slow reader can block until
// all of it is taken: chunks keep senders waiting for room seeing progress well within their time-out.
constexpr size_t kWriteChunk = 256 * 1024;
// After each batch the writer waits this long before it takes the next, without marking itself idle:
// while the application streams, frames gather into large batches, so the queue's lock and the lines
// of its buffers move between the senders' cores and the writer's once per batch rather than every few
// frames; no sender pays for waking the writer (a system call per wake-up), and the writer never spins.
// It does not wait while senders wait for room or a quarter of the queue is taken.
constexpr auto kWriterLinger = std::chrono::microseconds(200);

}  // namespace

bool TGLSendQueue::Buffer::Reserve(uint64_t extra) {
  const uint64_t need = uint64_t{size} + extra;
  if (need <= capacity) return true;
  if (need > SIZE_MAX) return false;
  size_t grown = capacity < kMinBufferCapacity ? kMinBufferCapacity : capacity;
  while (grown < need) grown = grown > SIZE_MAX / 2 ? static_cast<size_t>(need) : grown * 2;
  uint8_t* bigger = static_cast<uint8_t*>(realloc(data, grown));
  if (bigger == nullptr) return false;
  data = bigger;
  capacity = grown;
  return true;
}

void TGLSendQueue::Buffer::Append(const void* bytes, size_t n) {
  memcpy(data + size, bytes, n);
  size += n;
}

// A prefetch for writing: x86 needs the instruction set named, else the compiler emits a read prefetch,
// which leaves the line shared and the write still waiting to own it. Processors without it run it as a
// no-op.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("prfchw")))
#endif
void TGLSendQueue::Buffer::PrefetchAhead() const {
  // The writer's send last read these lines, so they sit in its core's cache; claiming them for writing
  // now, a few frames ahead, overlaps that transfer with the application's own work instead of stalling
  // the next sender's copy (and the unlock after it) on it.
  for (size_t ahead = kPrefetchDistance; ahead < kPrefetchDistance + 2 * kCacheLine; ahead += kCacheLine) {
    if (size + ahead >= capacity) return;
    __builtin_prefetch(data + size + ahead, 1, 3);
  }
}

void TGLSendQueue::Buffer::Release() {
  free(data);
  data = nullptr;
  size = 0;
  capacity = 0;
}

TGLSendQueue::~TGLSendQueue() {
  pending_.Release();
  batch_.Release();
}

bool TGLSendQueue::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return true;
  stopping_ = false;
  started_ = DvxOsUtils::ThreadCreate(StaticWriterFunction, this, &thread_);
  return started_;
}

void TGLSendQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    stopping_ = true;
    // A write to a client that stopped reading would hold up the join for the whole send time-out.
    if (writing_ && socket_ != nullptr) socket_->Shutdown();
  }
  dataReady_.notify_all();
  DvxOsUtils::ThreadJoin(thread_);
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  pending_.size = 0;
}

void TGLSendQueue::Attach(DvxSocket* socket) {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [this] { return !writing_; });
  socket_ = socket;
  broken_ = false;
  pending_.size = 0;
}

void TGLSendQueue::Detach() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (socket_ == nullptr) return;
  if (writing_) socket_->Shutdown();
  socket_ = nullptr;
  broken_ = false;
  pending_.Release();  // a burst's worth of memory is not kept between clients
  progress_.notify_all();  // senders waiting for room give up
  progress_.wait(lock, [this] { return !writing_; });
  batch_.Release();
}

void TGLSendQueue::Flush(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (started_ && Usable() && (pending_.size > 0 || writing_)) {
    if (progress_.wait_until(lock, deadline) == std::cv_status::timeout) return;
  }
}

bool TGLSendQueue::HasRoom(uint64_t need) const {
  const uint64_t used = uint64_t{pending_.size} + batchUnsent_.load();
  return used == 0 || used + need <= kCapacity;
}

void TGLSendQueue::DropClient(const char* why) {
  if (!Usable()) return;
  broken_ = true;
  pending_.size = 0;
  // The listen thread's read returns, and it closes the client; a write in progress ends too.
  socket_->Shutdown();
  __android_log_print(ANDROID_LOG_WARN, kTag, "Dropping the client: %s", why);
  progress_.notify_all();
}

TGLSendQueue::PushResult TGLSendQueue::Push(const TSTREAMHeader& header, const void* first, uint32_t firstSize,
                                            uint32_t partCount, const void* const* parts,
                                            const uint32_t* partSizes, uint32_t* sequence) {
  if (parts == nullptr || partSizes == nullptr) partCount = 0;
  const uint64_t need = sizeof(TSTREAMBufferHeader) + TStreamFrameLength(header.size);
  std::unique_lock<std::mutex> own(mutex_, std::defer_lock);
  if (groupDepth_ == 0) own.lock();
  std::unique_lock<std::mutex>& lock = groupDepth_ > 0 ? groupLock_ : own;
  if (!Usable()) return PushResult::kNoClient;
  if (!HasRoom(need)) {
    // The caller holds the layer lock, so nobody else queues meanwhile and a token group stays whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    ++roomWaiters_;
    while (Usable() && !HasRoom(need)) {
      if (progress_.wait_until(lock, deadline) == std::cv_status::timeout && !HasRoom(need))
        DropClient("it stopped reading or went away");
    }
    --roomWaiters_;
    if (!Usable()) return PushResult::kDropped;
  }
  if (!pending_.Reserve(need)) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Dropped token 0x%x: no memory to queue %llu bytes", header.id,
                        static_cast<unsigned long long>(need));
    return PushResult::kNoMemory;
  }
  const TSTREAMBufferHeader frame{TSTREAM_BUFFER_MAGIC, (*sequence)++,
                                  static_cast<uint32_t>(TStreamFrameLength(header.size))};
  pending_.Append(&frame, sizeof(frame));
  pending_.Append(&header, sizeof(header));
  if (first != nullptr && firstSize > 0) pending_.Append(first, firstSize);
  for (uint32_t i = 0; i < partCount; ++i) {
    if (parts[i] != nullptr && partSizes[i] > 0) pending_.Append(parts[i], partSizes[i]);
  }
  pending_.PrefetchAhead();
  // Wake the writer once per idle spell: a notification per token would cost a system call each.
  const bool wake = writerIdle_;
  writerIdle_ = false;
  if (groupDepth_ > 0) {
    // At once, not at the group's end: a later token of the group may wait for room the writer makes.
    if (wake) dataReady_.notify_one();
    return PushResult::kQueued;
  }
  lock.unlock();
  if (wake) dataReady_.notify_one();
  return PushResult::kQueued;
}

void TGLSendQueue::BeginGroup() {
  if (groupDepth_++ == 0) groupLock_.lock();
}

void TGLSendQueue::EndGroup() {
  if (groupDepth_ == 0 || --groupDepth_ > 0) return;
  groupLock_.unlock();
}

void* TGLSendQueue::StaticWriterFunction(void* self) {
  pthread_setname_np(pthread_self(), "tpdp/tstreamTx");
  static_cast<TGLSendQueue*>(self)->WriterFunction();
  return nullptr;
}

void TGLSendQueue::WriterFunction() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool linger = false;
  while (true) {
    if (linger && !stopping_ && Usable() && roomWaiters_.load() == 0 && pending_.size < kCapacity / 4) {
      // Not marked idle: senders do not wake it, only Stop does.
      dataReady_.wait_for(lock, kWriterLinger);
    }
    while (!stopping_ && (!Usable() || pending_.size == 0)) {
      writerIdle_ = true;
      dataReady_.wait(lock);
      writerIdle_ = false;
    }
    if (stopping_) return;
    std::swap(pending_, batch_);
    batchUnsent_ = batch_.size;
    writing_ = true;
    // Never continue after part of a frame: whatever went wrong, the reader is out of step now.
    if (!WriteBatch(socket_->GetDescriptor(), lock)) DropClient("it stopped reading or went away");
    batch_.size = 0;
    if (batch_.capacity > kCapacity) batch_.Release();  // after a frame larger than the queue
    batchUnsent_ = 0;
    writing_ = false;
    progress_.notify_all();
    linger = true;
  }
}

bool TGLSendQueue::WriteBatch(int fd, std::unique_lock<std::mutex>& lock) {
  size_t offset = 0;
  bool ok = true;
  lock.unlock();
  while (offset < batch_.size) {
    // The socket's send time-out bounds each call: a call that moves nothing within it means the
    // client stopped reading. A slow but steady reader keeps the connection however long the batch.
    const size_t chunk = batch_.size - offset < kWriteChunk ? batch_.size - offset : kWriteChunk;
    const ssize_t sent = send(fd, batch_.data + offset, chunk, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      ok = false;
      break;
    }
    offset += static_cast<size_t>(sent);
    batchUnsent_.fetch_sub(static_cast<size_t>(sent));
    // A dropped or detached client, or Stop, shut the socket down: the next send fails and ends this.
    if (roomWaiters_.load() > 0) {
      lock.lock();  // the waiter is inside its wait or has yet to look at batchUnsent_ again
      progress_.notify_all();
      lock.unlock();
    }
  }
  lock.lock();
  return ok;
}
