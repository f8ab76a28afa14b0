// The stream server's outbound queue. Senders append whole frames (already numbered, under the layer
// lock) and return at once; one writer thread of the queue's own, "tpdp/tstreamTx", drains them to the
// client in large writes without the layer lock. A write into the socket per token cost microseconds in
// the kernel on every intercepted call; a copy into this queue costs tens of nanoseconds.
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
  // The most bytes queued (waiting or being written). It absorbs several frames' worth of API-call
  // records (about 100 bytes per call) while the reader is descheduled, yet bounds what a stalled
  // client can make the layer hold. A single larger frame is taken once the queue is empty.
  static constexpr uint64_t kCapacity = 8u << 20;

  enum class PushResult {
    kQueued,
    kNoClient,   // no client attached, or it was already dropped: nothing queued
    kDropped,    // no room within the send time-out, or the client was dropped while waiting
    kNoMemory,   // the frame could not be buffered; the stream stays in step without it
  };

  // `sendTimeoutMs`: the longest a sender waits for room and the longest the writer lets a write make
  // no progress before the client is dropped.
  explicit TGLSendQueue(uint32_t sendTimeoutMs) : sendTimeoutMs_(sendTimeoutMs) {}
  ~TGLSendQueue();
  TGLSendQueue(const TGLSendQueue&) = delete;
  TGLSendQueue& operator=(const TGLSendQueue&) = delete;

  // Starts the writer thread. False when it could not be started.
  bool Start();
  // Stops and joins the writer; what is still queued is discarded (Flush first to keep it).
  void Stop();

  // Hands over a connected client; the queue starts empty. The caller keeps ownership of the socket.
  void Attach(DvxSocket* socket);
  // Drops what is queued and waits until the writer has let go of the socket (a write in progress is
  // cut short), after which the caller may close it. Harmless when nothing is attached.
  void Detach();
  // Waits until everything queued is written, the client is dropped, or `timeoutMs` has passed.
  void Flush(uint32_t timeoutMs);

  // Appends one frame: the frame header numbered *sequence (incremented only when queued), `header`,
  // `first` and then the non-null `parts`. header.size must equal the counted part sizes. Callers hold
  // the layer lock, which keeps numbering, queue order and a caller's token groups together. Waits for
  // room at most the send time-out.
  PushResult Push(const TSTREAMHeader& header, const void* first, uint32_t firstSize, uint32_t partCount,
                  const void* const* parts, const uint32_t* partSizes, uint32_t* sequence);

  // A sender holding the layer lock may keep the queue's lock across a group of tokens (a call's record
  // and its state records), so that each token costs no lock of its own. Groups nest; inside one,
  // nothing may Flush, Attach, Detach or Stop.
  void BeginGroup();
  void EndGroup();

 private:
  // A growable byte block (malloc'd: allocation failure is a result, not an abort).
  struct Buffer {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool Reserve(uint64_t extra);
    void Append(const void* bytes, size_t n);
    void PrefetchAhead() const;
    void Release();
  };

  static void* StaticWriterFunction(void* self);
  void WriterFunction();
  // Writes the batch the writer took; false when the client must be dropped.
  bool WriteBatch(int fd, std::unique_lock<std::mutex>& lock);
  bool HasRoom(uint64_t need) const;
  bool Usable() const { return socket_ != nullptr && !broken_; }
  // Mutex held: ends writing to this client and wakes everyone waiting on it.
  void DropClient(const char* why);

  const uint32_t sendTimeoutMs_;
  uint64_t thread_ = 0;
  bool started_ = false;

  std::mutex mutex_;
  // Touched only by the holder of the layer lock.
  std::unique_lock<std::mutex> groupLock_{mutex_, std::defer_lock};
  uint32_t groupDepth_ = 0;
  std::condition_variable dataReady_;  // the writer waits for frames or for Stop
  std::condition_variable progress_;   // senders wait for room; Flush and Detach for the writer
  DvxSocket* socket_ = nullptr;
  bool broken_ = false;        // a write failed or timed out: nothing more goes to this client
  bool stopping_ = false;
  bool writerIdle_ = false;    // the writer is blocked on dataReady_: a sender must wake it
  bool writing_ = false;       // the writer is using the socket outside the mutex
  Buffer pending_;             // frames queued, not yet taken by the writer
  Buffer batch_;               // the frames the writer is writing
  // Outside the mutex so that the writer reports progress without contending with senders; a sender
  // counts itself in roomWaiters_ before it looks at batchUnsent_ again and waits.
  std::atomic<size_t> batchUnsent_{0};
  std::atomic<uint32_t> roomWaiters_{0};
};
