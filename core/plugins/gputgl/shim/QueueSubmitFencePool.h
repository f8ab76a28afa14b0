// One device's companion of the queue-submit hooks: every routed submission leaves fences here with a
// record of what was submitted; the pool's thread "tpdp/driverIntf" waits for them, reads the GPU-scope
// monitors of each completed submission and, while the submission was streamed, sends one
// command-buffer timing token per buffer. It recycles the fences it made and owns the empty marker
// command buffer of the submit path without clock control.
//
// Lock order: the pool's lock (its event's mutex) is taken only without the layer lock; the thread never
// holds it while it waits on a fence, calls the monitor set or the queries, or sends a token.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include "core/plugins/gputgl/shim/DvxEvent.h"

namespace TglShimEntry {

struct PendingFenceData {
  std::vector<VkCommandBuffer> buffers;  // a null entry stands for the marker
  uint32_t callIndex = 0;                // the vkQueueSubmit wrapper's call index
  bool poolOwnsFence = false;            // the fence goes back to the pool's free list
  bool streaming = false;                // a capture was running when the submission was made
  uint64_t sequence = 0;                 // the pool's count of records entered, at this one's entry
};

class QueueSubmitFencePool {
 public:
  // Starts the thread; without queue clock control also makes the marker command buffer.
  QueueSubmitFencePool(VkDevice device, bool dcvsControl);
  // Stops and joins the thread, destroys the pool's own fences and the marker; application fences are
  // left alone. Never called with the layer lock held.
  ~QueueSubmitFencePool();
  QueueSubmitFencePool(const QueueSubmitFencePool&) = delete;
  QueueSubmitFencePool& operator=(const QueueSubmitFencePool&) = delete;

  VkDevice GetDevice() const { return device_; }
  // Null when it could not be made, or with queue clock control.
  VkCommandBuffer GetMarkerCommandBuffer() const { return markerBuffer_; }

  // The pool's lock, held once by the submit paths around what follows.
  void Lock() { event_->MutexLock(); }
  void Unlock() { event_->MutexUnlock(); }
  void Signal() { event_->Signal(); }

  // Locked: pending records and the free list.
  bool IsPendingLocked(VkFence fence) const { return pending_.count(fence) != 0; }
  // Takes ownership of the record and gives it the next sequence number; replaces (and frees) one the
  // fence had.
  void AddPendingLocked(VkFence fence, PendingFenceData* record);
  // Makes fences until `count` are free; false when the driver refused one.
  bool EnsureFreeFencesLocked(size_t count);
  // The first free fence, made when none is free; null when that fails.
  VkFence TakeFreeFenceLocked();
  void ReturnFenceLocked(VkFence fence);

  // Locked: until the fence has left pending. Wakes the thread and sleeps until it has handled a fence,
  // so that the application destroys or resets its fence only after the thread is done with it.
  void WaitWhilePendingLocked(VkFence fence);

  // Waits, up to `ms` per round, until nothing is pending; false on time-out.
  bool WaitUntilIdle(uint32_t ms);

  size_t PendingCount();
  size_t FreeFenceCount();

 private:
  class EventLock;  // the pool's lock as a BasicLockable
  void ThreadMain();
  // The first pending fence, in the order the records were entered, that has completed; null when a
  // whole pass found none (or the pool stops). Called and returns locked; waits unlocked.
  VkFence FindCompletedLocked(PFN_vkWaitForFences waitForFences);
  // Waits up to `nanos` for the fence with the pool's lock released; called and returns locked.
  bool HasCompleted(PFN_vkWaitForFences waitForFences, VkFence fence, uint64_t nanos);
  void ErasePendingLocked(VkFence fence);
  void CreateMarker();
  void Complete(VkFence fence, const PendingFenceData& record);
  void SendTiming(VkCommandBuffer buffer, uint32_t callIndex, uint64_t begin, uint64_t end) const;

  // Pending records by fence, for lookups, and the same fences in submission order: fence handles
  // say nothing about the order (the free list hands them out again), and a queue's data must reach
  // the client in the order it was submitted.
  std::map<VkFence, PendingFenceData*> pending_;
  std::map<uint64_t, VkFence> submissionOrder_;
  uint64_t nextSequence_ = 0;
  std::deque<VkFence> freeFences_;
  const VkDevice device_;
  const bool dcvsControl_;
  VkCommandPool markerPool_ = VK_NULL_HANDLE;
  VkCommandBuffer markerBuffer_ = VK_NULL_HANDLE;
  DvxEvent* event_;
  std::condition_variable_any handled_;  // a fence left pending, or the pool stops
  std::atomic<bool> running_{true};
  uint64_t lastMicros_ = 0;  // the thread's t: the last marker or buffer completion seen
  std::thread thread_;
};

}  // namespace TglShimEntry
