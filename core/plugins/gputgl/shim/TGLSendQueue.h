// The stream server's outbound queue. Senders append whole frames (already numbered, under the layer
// lock) and return at once; one writer thread of the queue's own, "tpdp/tstreamTx", drains them to the
// client in large writes without the layer lock. A write into the socket per token cost microseconds in
// the kernel on every intercepted call; a copy into this queue costs tens of nanoseconds.
//
// The frames go into a single-producer byte ring. Senders are serialised by the layer lock, so the ring
// has one producer at a time; the writer is its one consumer. A sender copies at its private fill
// position and publishes it with one plain store to `head_`; the writer sends what lies between `tail_`
// and `head_` and gives the room back with a store to `tail_`. A sender that finds room, which is every
// sender while the client keeps up, takes no lock, runs no locked instruction and writes no line the
// writer writes: it reads the writer's idle mark after its store, and the writer pays for the handshake
// with a process-wide barrier when it goes idle (TglAsymmetricFence.h; sequentially consistent
// operations on both sides where that barrier is not available). The mutex is for the slow paths only:
// waiting for room, waking an idle writer, and the client's and the writer's state.
//
// Lock order: the layer lock, then the queue's mutex. The writer takes only the queue's mutex, so a
// sender that waits for room under the layer lock never waits on anything that needs the layer lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/plugins/gputgl/shim/TStream.h"

class DvxSocket;

class TGLSendQueue {
 public:
  // The most bytes queued (waiting or being written), and the ring's size. It absorbs several frames'
  // worth of API-call records (about 100 bytes per call) while the reader is descheduled, yet bounds
  // what a stalled client can make the layer hold. A single larger frame is taken once the queue is
  // empty (the ring is made as large for it, and back to this size once it has gone out).
  static constexpr uint64_t kCapacity = 8u << 20;

  enum class PushResult {
    kQueued,
    kNoClient,   // no client attached, or it was already dropped: nothing queued
    kDropped,    // no room within the send time-out, or the client was dropped while waiting
    kNoMemory,   // the frame could not be buffered; the stream stays in step without it
  };

  // `sendTimeoutMs`: the longest a sender waits for room and the longest the writer lets a write make
  // no progress before the client is dropped.
  explicit TGLSendQueue(uint32_t sendTimeoutMs);
  ~TGLSendQueue();
  TGLSendQueue(const TGLSendQueue&) = delete;
  TGLSendQueue& operator=(const TGLSendQueue&) = delete;

  // Starts the writer thread. False when it could not be started.
  bool Start();
  // Stops and joins the writer; what is still queued is discarded (Flush first to keep it).
  void Stop();

  // Hands over a connected client; the queue starts empty. The caller keeps ownership of the socket.
  // No Push may run meanwhile (the caller holds the layer lock).
  void Attach(DvxSocket* socket);
  // Drops what is queued and waits until the writer has let go of the socket (a write in progress is
  // cut short), after which the caller may close it. Harmless when nothing is attached. Needs no lock:
  // a sender inside Push meanwhile finds the client gone, or has its frame discarded.
  void Detach();
  // After Detach, frees the ring (a burst's worth of memory is not kept between clients); the next
  // frame makes a new one. No Push may run meanwhile (the caller holds the layer lock).
  void ReleaseRing();
  // Waits until everything queued is written, the client is dropped, or `timeoutMs` has passed.
  void Flush(uint32_t timeoutMs);

  // Appends one frame: the frame header numbered *sequence (incremented only when queued), `header`,
  // `first` and then the non-null `parts`. header.size must equal the counted part sizes. Callers hold
  // the layer lock, which makes them the ring's one producer and keeps numbering, queue order and a
  // caller's token groups together. Waits for room at most the send time-out.
  PushResult Push(const TSTREAMHeader& header, const void* first, uint32_t firstSize, uint32_t partCount,
                  const void* const* parts, const uint32_t* partSizes, uint32_t* sequence);

  // A sender holding the layer lock may keep a group of tokens (a call's record and its state records)
  // from the writer until the group's end, so that the group is published with one store and goes out
  // in one batch. A token of the group that must wait for room publishes what the group holds so far,
  // since the writer makes that room. Groups nest; inside one, nothing may Flush, Attach or Stop.
  void BeginGroup() { ++groupDepth_; }
  void EndGroup() {
    if (groupDepth_ > 0 && --groupDepth_ == 0) Publish();
  }

 private:
  static void* StaticWriterFunction(void* self);
  void WriterFunction();
  // Writes ring bytes [begin, end) from `ring` (of `capacity` bytes, where position `base` is index 0)
  // without the mutex, giving room back as it goes; false when the client must be dropped.
  bool WriteBatch(int fd, const uint8_t* ring, uint64_t capacity, uint64_t base, uint64_t begin, uint64_t end,
                  std::unique_lock<std::mutex>& lock);
  // Mutex held: ends writing to this client and wakes everyone waiting on it.
  void DropClient(const char* why);
  bool Usable() const { return socket_ != nullptr && !broken_; }
  void SetUsable(bool usable);

  // Sender side (the layer lock held).
  // Whether `need` bytes may be appended now, given tailSeen_.
  bool Fits(uint64_t need) const;
  // The slow path of Push: waits for room, and makes, grows or shrinks the ring while it is empty.
  PushResult MakeRoom(uint64_t need);
  // The ring empty: replaces it with one of `capacity` bytes. False when out of memory (then no ring).
  bool ReplaceRing(uint64_t capacity);
  void Append(const void* bytes, size_t n);
  void PrefetchAhead() const;
  // Makes what was appended visible to the writer, and wakes it if it waits for frames.
  void Publish();
  void WakeWriter();

  // Writer side (the mutex held): marks the writer idle and takes a last look at head_; true when
  // frames came in meanwhile (then not idle). `trusted` is false when that look may have missed a
  // sender that found the writer not idle: then the writer must look again after a while.
  bool GoIdle(uint64_t begin, uint64_t* end, bool* trusted);

  // Written rarely (by whoever changes the client); read by senders on every frame and by the writer.
  alignas(64) std::atomic<bool> open_{false};  // a client is attached and not dropped
  std::atomic<uint32_t> roomWaiters_{0};       // senders waiting for room: the writer must wake them
  // The ring: changed by a sender under the mutex while the ring is empty, read by the writer under the
  // mutex when it takes a batch; senders read them without it.
  uint8_t* ring_ = nullptr;
  uint64_t ringCapacity_ = 0;
  uint64_t ringBase_ = 0;  // the position that lies at index 0

  // Positions count bytes since the queue was made and never wrap. Each on a line of its own: head_ is
  // the one line the sender writes that the writer reads, tail_ the writer's that the sender reads when
  // short of room, and writerIdle_ is written by the writer only when it goes idle and when it is woken.
  alignas(64) std::atomic<uint64_t> head_{0};  // published by the sender
  alignas(64) std::atomic<uint64_t> tail_{0};  // written out (or discarded) by the writer
  alignas(64) std::atomic<bool> writerIdle_{false};  // the writer waits on dataReady_: a sender must wake it

  // The sender's own (the layer lock held); Attach and ReleaseRing touch them with no sender running.
  alignas(64) uint64_t fill_ = 0;       // appended, published or not
  uint64_t fillIndex_ = 0;              // fill_'s index in the ring
  uint64_t tailSeen_ = 0;               // tail_ when the sender last looked
  uint64_t fastRoom_ = 0;               // kCapacity while the ring is of that size, else 0 (slow path)
  uint32_t groupDepth_ = 0;
  // Whether the wake-up handshake uses the asymmetric barrier; fixed when the queue is made.
  const bool asymmetric_;

  alignas(64) const uint32_t sendTimeoutMs_;
  uint64_t thread_ = 0;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable dataReady_;  // the writer waits for frames or for Stop
  std::condition_variable progress_;   // senders wait for room; Flush and Detach for the writer
  DvxSocket* socket_ = nullptr;
  bool broken_ = false;        // a write failed or timed out: nothing more goes to this client
  bool stopping_ = false;
  bool writing_ = false;       // the writer is using the socket and the ring outside the mutex
};
