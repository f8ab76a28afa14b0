#include "core/plugins/gputgl/shim/TGLSendQueue.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TglAsymmetricFence.h"
#include "platform/android/log.h"

namespace {
constexpr const char* kTag = "TRV.VulkanShim";
constexpr size_t kCacheLine = 64;
// Far enough ahead that a line that has left the cache since the writer's send read it (the ring is
// larger than a core's cache) is owned again before the copy reaches it; without the prefetch the call
// costs half as much again.
constexpr size_t kPrefetchDistance = 4096;
constexpr size_t kPrefetchLines = 2;
// Room is given back to senders after every write call, and a call into a slow reader can block until
// all of it is taken: chunks keep senders waiting for room seeing progress well within their time-out.
constexpr size_t kWriteChunk = 256 * 1024;
// After each batch the writer waits this long before it takes the next, without marking itself idle:
// while the application streams, frames gather into large batches, so the positions and the ring's
// lines move between the senders' cores and the writer's once per batch rather than every few frames;
// no sender pays for waking the writer (a system call per wake-up), and the writer never spins. It does
// not wait while senders wait for room or a quarter of the queue is taken; a sender that starts
// waiting for room ends the wait.
constexpr auto kWriterLinger = std::chrono::microseconds(200);

}  // namespace

TGLSendQueue::TGLSendQueue(uint32_t sendTimeoutMs)
    : asymmetric_(TglAsymmetricFenceAvailable()), sendTimeoutMs_(sendTimeoutMs) {}

TGLSendQueue::~TGLSendQueue() { free(ring_); }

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
}

void TGLSendQueue::SetUsable(bool usable) { open_.store(usable, std::memory_order_release); }

void TGLSendQueue::Attach(DvxSocket* socket) {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [this] { return !writing_; });
  // No sender runs and the writer is not writing: what a previous client left queued is discarded.
  head_.store(fill_, std::memory_order_relaxed);
  tail_.store(fill_, std::memory_order_relaxed);
  tailSeen_ = fill_;
  socket_ = socket;
  broken_ = false;
  SetUsable(socket != nullptr);
}

void TGLSendQueue::Detach() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (socket_ == nullptr) return;
  if (writing_) socket_->Shutdown();
  socket_ = nullptr;
  broken_ = false;
  SetUsable(false);
  progress_.notify_all();  // senders waiting for room give up
  progress_.wait(lock, [this] { return !writing_; });
}

void TGLSendQueue::ReleaseRing() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ != nullptr || writing_) return;
  free(ring_);
  ring_ = nullptr;
  ringCapacity_ = 0;
  fastRoom_ = 0;
}

void TGLSendQueue::Flush(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (started_ && Usable() && (head_.load() != tail_.load() || writing_)) {
    if (progress_.wait_until(lock, deadline) == std::cv_status::timeout) return;
  }
}

void TGLSendQueue::DropClient(const char* why) {
  if (!Usable()) return;
  broken_ = true;
  SetUsable(false);
  // The listen thread's read returns, and it closes the client; a write in progress ends too.
  socket_->Shutdown();
  __android_log_print(ANDROID_LOG_WARN, kTag, "Dropping the client: %s", why);
  progress_.notify_all();
}

bool TGLSendQueue::Fits(uint64_t need) const {
  const uint64_t used = fill_ - tailSeen_;
  if (used == 0) return true;  // MakeRoom sizes the ring for it
  return ring_ != nullptr && used + need <= kCapacity;
}

bool TGLSendQueue::ReplaceRing(uint64_t capacity) {
  // Under the mutex: the writer reads the ring's address when it takes a batch. The ring is empty, so
  // the writer is done with the old one.
  std::lock_guard<std::mutex> lock(mutex_);
  free(ring_);
  ring_ = capacity <= SIZE_MAX ? static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity))) : nullptr;
  ringCapacity_ = ring_ != nullptr ? capacity : 0;
  ringBase_ = fill_;
  fillIndex_ = 0;
  fastRoom_ = ringCapacity_ == kCapacity ? kCapacity : 0;
  return ring_ != nullptr;
}

TGLSendQueue::PushResult TGLSendQueue::MakeRoom(uint64_t need) {
  tailSeen_ = tail_.load(std::memory_order_acquire);
  if (!Fits(need)) {
    // The writer makes the room, so it must see what this sender's group holds so far.
    Publish();
    // Nobody else appends meanwhile (the layer lock), so a token group stays whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs_);
    std::unique_lock<std::mutex> lock(mutex_);
    roomWaiters_.fetch_add(1);
    dataReady_.notify_one();  // a writer waiting out its batching window takes the batch now
    while (Usable()) {
      // Counted among the waiters before this look: the writer that moves tail_ after it wakes us.
      tailSeen_ = tail_.load();
      if (Fits(need)) break;
      if (progress_.wait_until(lock, deadline) == std::cv_status::timeout) {
        tailSeen_ = tail_.load();
        if (!Fits(need)) DropClient("it stopped reading or went away");
      }
    }
    roomWaiters_.fetch_sub(1);
    if (!Usable()) return PushResult::kDropped;
  }
  if (fill_ == tailSeen_) {
    // Empty: the one moment the ring may change. A frame larger than the queue gets a ring of its own
    // size; after it, the ring goes back to the queue's size.
    const uint64_t want = need > kCapacity ? need : kCapacity;
    if ((ring_ == nullptr || ringCapacity_ < need || (ringCapacity_ > kCapacity && want == kCapacity)) &&
        !ReplaceRing(want)) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "Dropped a token: no memory to queue %llu bytes",
                          static_cast<unsigned long long>(need));
      return PushResult::kNoMemory;
    }
  }
  return PushResult::kQueued;
}

inline __attribute__((always_inline)) void TGLSendQueue::Append(const void* bytes, size_t n) {
  const uint64_t room = ringCapacity_ - fillIndex_;
  if (n < room) {
    memcpy(ring_ + fillIndex_, bytes, n);
    fillIndex_ += n;
  } else {  // reaches the ring's end: the rest goes to its start
    memcpy(ring_ + fillIndex_, bytes, static_cast<size_t>(room));
    memcpy(ring_, static_cast<const uint8_t*>(bytes) + room, static_cast<size_t>(n - room));
    fillIndex_ = n - room;
  }
  fill_ += n;
}

// A prefetch for writing: x86 needs the instruction set named, else the compiler emits a read prefetch,
// which leaves the line shared and the write still waiting to own it. Processors without it run it as a
// no-op.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("prfchw")))
#endif
void TGLSendQueue::PrefetchAhead() const {
  // The writer's send last read these lines, so they may sit in its core's cache; claiming them for
  // writing now, a few frames ahead, overlaps that transfer with the application's own work instead of
  // stalling the next sender's copy on it.
  for (uint64_t ahead = kPrefetchDistance; ahead < kPrefetchDistance + kPrefetchLines * kCacheLine; ahead += kCacheLine) {
    if (fillIndex_ + ahead >= ringCapacity_) return;
    __builtin_prefetch(ring_ + fillIndex_ + ahead, 1, 3);
  }
}

void TGLSendQueue::Publish() {
  if (head_.load(std::memory_order_relaxed) == fill_) return;
  // The handshake with the writer's store to writerIdle_ and its look at head_ that follows (GoIdle):
  // either the writer sees these frames before it waits, or this sender sees it idle and wakes it.
  if (asymmetric_) {
    head_.store(fill_, std::memory_order_release);
    TglAsymmetricFenceLight();
    if (!writerIdle_.load(std::memory_order_relaxed)) return;
  } else {
    head_.store(fill_);
    if (!writerIdle_.load()) return;
  }
  WakeWriter();
}

__attribute__((noinline)) void TGLSendQueue::WakeWriter() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (writerIdle_.exchange(false)) dataReady_.notify_one();
}

bool TGLSendQueue::GoIdle(uint64_t begin, uint64_t* end, bool* trusted) {
  if (asymmetric_) {
    // The barrier orders this store before the look below on this side, and on the sender's side
    // orders its store to head_ before its look at writerIdle_.
    writerIdle_.store(true, std::memory_order_relaxed);
    *trusted = TglAsymmetricFenceHeavy();
    *end = head_.load(std::memory_order_acquire);
  } else {
    writerIdle_.store(true);
    *trusted = true;
    *end = head_.load();
  }
  return *end != begin;
}

TGLSendQueue::PushResult TGLSendQueue::Push(const TSTREAMHeader& header, const void* first, uint32_t firstSize,
                                            uint32_t partCount, const void* const* parts,
                                            const uint32_t* partSizes, uint32_t* sequence) {
  if (!open_.load(std::memory_order_acquire)) return PushResult::kNoClient;
  if (parts == nullptr || partSizes == nullptr) partCount = 0;
  const uint64_t need = sizeof(TSTREAMBufferHeader) + TStreamFrameLength(header.size);
  if (fill_ - tailSeen_ + need > fastRoom_) {
    // Only the sender's cached view of tail_ is short of room: the writer's line is read only now.
    const PushResult made = MakeRoom(need);
    if (made != PushResult::kQueued) return made;
  }
  const TSTREAMBufferHeader frame{TSTREAM_BUFFER_MAGIC, (*sequence)++,
                                  static_cast<uint32_t>(TStreamFrameLength(header.size))};
  constexpr size_t kHeads = sizeof(frame) + sizeof(header);
  if (ringCapacity_ - fillIndex_ > kHeads) {
    // Stored field by field straight into the ring: a frame header built on the stack and copied out
    // whole would wait for its field stores to reach the cache.
    uint8_t* at = ring_ + fillIndex_;
    memcpy(at + offsetof(TSTREAMBufferHeader, magic), &frame.magic, sizeof(frame.magic));
    memcpy(at + offsetof(TSTREAMBufferHeader, sequence), &frame.sequence, sizeof(frame.sequence));
    memcpy(at + offsetof(TSTREAMBufferHeader, length), &frame.length, sizeof(frame.length));
    memcpy(at + sizeof(frame), &header, sizeof(header));
    fillIndex_ += kHeads;
    fill_ += kHeads;
  } else {
    Append(&frame, sizeof(frame));
    Append(&header, sizeof(header));
  }
  if (first != nullptr && firstSize > 0) Append(first, firstSize);
  for (uint32_t i = 0; i < partCount; ++i) {
    if (parts[i] != nullptr && partSizes[i] > 0) Append(parts[i], partSizes[i]);
  }
  PrefetchAhead();
  if (groupDepth_ == 0) Publish();
  return PushResult::kQueued;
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
    if (linger && !stopping_ && Usable() && roomWaiters_.load() == 0 &&
        head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_relaxed) < kCapacity / 4) {
      // Not marked idle: senders do not wake it, only Stop and a sender that waits for room do.
      dataReady_.wait_for(lock, kWriterLinger);
    }
    linger = false;
    uint64_t begin = 0, end = 0;
    while (!stopping_) {
      begin = tail_.load(std::memory_order_relaxed);  // Attach may have moved it while this waited
      bool trusted = true;
      if (Usable()) {
        end = head_.load(std::memory_order_acquire);
        if (end != begin) break;
        // Marked idle before a second look at head_: a sender that publishes after that look sees
        // the mark and wakes this.
        if (GoIdle(begin, &end, &trusted)) break;
      } else {
        // The first frame for the next client wakes this: Attach, under the mutex, comes after.
        writerIdle_.store(true, std::memory_order_relaxed);
      }
      if (trusted) {
        dataReady_.wait(lock);
      } else {
        dataReady_.wait_for(lock, kWriterLinger);  // a sender may have missed the mark: look again
      }
    }
    // Written only when marked: the line stays in the senders' caches while the writer streams.
    if (writerIdle_.load(std::memory_order_relaxed)) writerIdle_.store(false, std::memory_order_relaxed);
    if (stopping_) return;
    // The frames up to `end` are in this ring: a sender replaces it only while it is empty.
    writing_ = true;
    if (!WriteBatch(socket_->GetDescriptor(), ring_, ringCapacity_, ringBase_, begin, end, lock)) {
      // Never continue after part of a frame: whatever went wrong, the reader is out of step now.
      DropClient("it stopped reading or went away");
    }
    writing_ = false;
    progress_.notify_all();
    linger = true;
  }
}

bool TGLSendQueue::WriteBatch(int fd, const uint8_t* ring, uint64_t capacity, uint64_t base, uint64_t begin,
                              uint64_t end, std::unique_lock<std::mutex>& lock) {
  uint64_t index = (begin - base) % capacity;
  uint64_t position = begin;
  bool ok = true;
  lock.unlock();
  while (position < end) {
    // The socket's send time-out bounds each call: a call that moves nothing within it means the
    // client stopped reading. A slow but steady reader keeps the connection however long the batch.
    uint64_t chunk = end - position;
    if (chunk > capacity - index) chunk = capacity - index;
    if (chunk > kWriteChunk) chunk = kWriteChunk;
    const ssize_t sent = send(fd, ring + index, static_cast<size_t>(chunk), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      ok = false;
      break;
    }
    position += static_cast<uint64_t>(sent);
    index += static_cast<uint64_t>(sent);
    if (index == capacity) index = 0;
    // Sequentially consistent with a sender counting itself in roomWaiters_ before it looks at tail_.
    tail_.store(position);
    // A dropped or detached client, or Stop, shut the socket down: the next send fails and ends this.
    if (roomWaiters_.load() > 0) {
      lock.lock();  // the waiter is inside its wait or has yet to look at tail_ again
      progress_.notify_all();
      lock.unlock();
    }
  }
  lock.lock();
  return ok;
}
