/*
 * Turns fences into per-buffer completion times with one worker thread. A submit path enters a
 * record per fence under the pool's lock and signals the event; ThreadMain picks a completed
 * fence, copies its record, handles it unlocked in Complete, then erases it and wakes the waiters
 * on handled_. pending_ and submissionOrder_ describe the same records and change together.
 * Functions ending in Locked expect the caller to hold the lock, and FindCompletedLocked gives it
 * up during its waits, so state read before such a call may be stale after it.
 */
#include "core/plugins/gputgl/shim/QueueSubmitFencePool.h"

#include <cstdlib>

#include "core/plugins/gputgl/shim/CreationHooks.h"
#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/VkInfo.h"
#include "platform/android/log.h"
#include "profiler/CoreUtils.h"

namespace TglShimEntry {
namespace {

constexpr const char* kTag = "TRV.VulkanShim";
// 50 ms in nanoseconds. It also bounds how long a single wait keeps the thread from looking at
// running_ or at the next fence.
constexpr uint64_t kFenceWaitNanos = 50000000;  // one look at a pending fence

// May be null, as may single entries in it, so callers test both before use.
const VkLayerDispatchTable* Table(VkDevice device) { return get_dispatch_table(g_trvDeviceTableMap, device); }

}  // namespace

// Adapts the event's mutex to the standard lock guards and to handled_. Constructing one locks
// nothing, so it can also stand for a lock the caller already holds.
class QueueSubmitFencePool::EventLock {
 public:
  explicit EventLock(DvxEvent* event) : event_(event) {}
  void lock() { event_->MutexLock(); }
  void unlock() { event_->MutexUnlock(); }

 private:
  DvxEvent* event_;
};

QueueSubmitFencePool::QueueSubmitFencePool(VkDevice device, bool dcvsControl)
    : device_(device), dcvsControl_(dcvsControl), event_(DvxEvent::Create(nullptr)) {
  if (event_ == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not create the fence pool's lock");
    abort();
  }
  // Made before the thread starts, because the thread reads markerBuffer_ without a lock. With
  // clock control the times come from TglQueries and no marker is needed.
  if (!dcvsControl_) CreateMarker();
  thread_ = std::thread([this] { ThreadMain(); });
  CoreUtils::SetThreadName(&thread_, "tpdp/driverIntf");
}

// Records an empty command buffer once for reuse. markerBuffer_ is set only when every step has
// succeeded; otherwise it stays null and the submit path without clock control sends submissions
// down untimed.
void QueueSubmitFencePool::CreateMarker() {
  const VkLayerDispatchTable* table = Table(device_);
  if (table == nullptr || table->CreateCommandPool == nullptr || table->AllocateCommandBuffers == nullptr ||
      table->BeginCommandBuffer == nullptr || table->EndCommandBuffer == nullptr) {
    return;
  }
  VkCommandPoolCreateInfo poolInfo = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  poolInfo.queueFamilyIndex = 0;
  if (table->CreateCommandPool(device_, &poolInfo, nullptr, &markerPool_) != VK_SUCCESS) {
    // The destructor takes a non-null pool as one to destroy, so a failed creation must leave null
    // here.
    markerPool_ = VK_NULL_HANDLE;
    return;
  }
  VkCommandBufferAllocateInfo allocateInfo = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  allocateInfo.commandPool = markerPool_;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  // A command buffer is a dispatchable handle, and one allocated by a layer itself needs the
  // loader's data set before it is used.
  if (table->AllocateCommandBuffers(device_, &allocateInfo, &buffer) != VK_SUCCESS ||
      SetDeviceLoaderData(device_, buffer) != VK_SUCCESS) {
    return;  // the pool goes with the destructor; no marker means no routing without clock control
  }
  // Every routed submission sends the marker twice, possibly from several queues at once.
  VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
  if (table->BeginCommandBuffer(buffer, &begin) == VK_SUCCESS && table->EndCommandBuffer(buffer) == VK_SUCCESS) {
    markerBuffer_ = buffer;
  }
}

QueueSubmitFencePool::~QueueSubmitFencePool() {
  {
    EventLock lock(event_);
    std::lock_guard<EventLock> guard(lock);
    // Cleared under the lock: a waiter that has just seen running_ true cannot then miss the
    // notification before it sleeps.
    running_.store(false);
    handled_.notify_all();
  }
  // handled_ wakes only the waiters; the thread itself may be asleep on the event with nothing
  // pending.
  event_->Signal();
  // The thread must have ended before the records, fences and event it uses are freed.
  thread_.join();

  const VkLayerDispatchTable* table = Table(device_);
  const PFN_vkDestroyFence destroyFence = table != nullptr ? table->DestroyFence : nullptr;
  Lock();
  for (auto& entry : pending_) {
    if (entry.second->poolOwnsFence && destroyFence != nullptr) destroyFence(device_, entry.first, nullptr);
    delete entry.second;
  }
  pending_.clear();
  submissionOrder_.clear();
  for (VkFence fence : freeFences_) {
    if (destroyFence != nullptr) destroyFence(device_, fence, nullptr);
  }
  freeFences_.clear();
  if (markerPool_ != VK_NULL_HANDLE && table != nullptr && table->DestroyCommandPool != nullptr) {
    // Destroying the pool frees the marker buffer allocated from it.
    table->DestroyCommandPool(device_, markerPool_, nullptr);
  }
  Unlock();
  DvxEvent::Destroy(event_);
}

void QueueSubmitFencePool::AddPendingLocked(VkFence fence, PendingFenceData* record) {
  PendingFenceData*& slot = pending_[fence];
  if (slot != nullptr) {
    // The old sequence must go too, or the fence would be listed twice. If a fence held sequence 4
    // and re-enters as 9, only 9 remains and it takes its place behind 5 to 8.
    submissionOrder_.erase(slot->sequence);
    delete slot;
  }
  record->sequence = nextSequence_++;
  submissionOrder_[record->sequence] = fence;
  slot = record;
}

// Does nothing for an unknown fence. A pool fence returns to the free list still signalled, so the
// submit paths reset it after taking it.
void QueueSubmitFencePool::ErasePendingLocked(VkFence fence) {
  auto it = pending_.find(fence);
  if (it == pending_.end()) return;
  submissionOrder_.erase(it->second->sequence);
  if (it->second->poolOwnsFence) freeFences_.push_back(fence);
  delete it->second;
  pending_.erase(it);
}

// Fences made before a failure stay in the free list. With 2 free and 5 wanted, a refusal on the
// second creation leaves 3 free and returns false.
bool QueueSubmitFencePool::EnsureFreeFencesLocked(size_t count) {
  const VkLayerDispatchTable* table = Table(device_);
  if (table == nullptr || table->CreateFence == nullptr) return freeFences_.size() >= count;
  while (freeFences_.size() < count) {
    VkFenceCreateInfo info = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    if (table->CreateFence(device_, &info, nullptr, &fence) != VK_SUCCESS) return false;
    freeFences_.push_back(fence);
  }
  return true;
}

VkFence QueueSubmitFencePool::TakeFreeFenceLocked() {
  if (!EnsureFreeFencesLocked(1)) return VK_NULL_HANDLE;
  const VkFence fence = freeFences_.front();
  freeFences_.pop_front();
  return fence;
}

void QueueSubmitFencePool::ReturnFenceLocked(VkFence fence) { freeFences_.push_back(fence); }

void QueueSubmitFencePool::WaitWhilePendingLocked(VkFence fence) {
  // Not locked here, since the caller holds the mutex already; handled_.wait releases and retakes
  // it through this adapter. Any handled fence wakes the waiter, hence the loop.
  EventLock lock(event_);
  while (running_.load() && IsPendingLocked(fence)) {
    event_->Signal();
    handled_.wait(lock);
  }
}

bool QueueSubmitFencePool::WaitUntilIdle(uint32_t ms) {
  EventLock lock(event_);
  std::unique_lock<EventLock> guard(lock);
  while (running_.load() && !pending_.empty()) {
    event_->Signal();
    // The time-out starts afresh after each wake-up: with ms at 1000 and three fences handled 600
    // ms apart, the call returns true after about 1800 ms.
    if (handled_.wait_for(guard, std::chrono::milliseconds(ms)) == std::cv_status::timeout) return false;
  }
  return true;
}

size_t QueueSubmitFencePool::PendingCount() {
  Lock();
  const size_t count = pending_.size();
  Unlock();
  return count;
}

size_t QueueSubmitFencePool::FreeFenceCount() {
  Lock();
  const size_t count = freeFences_.size();
  Unlock();
  return count;
}

void QueueSubmitFencePool::ThreadMain() {
  const VkLayerDispatchTable* table = Table(device_);
  const PFN_vkWaitForFences waitForFences = table != nullptr ? table->WaitForFences : nullptr;
  Lock();
  while (running_.load()) {
    if (pending_.empty()) {
      event_->Wait();
      continue;
    }
    const VkFence completed = FindCompletedLocked(waitForFences);
    if (completed == VK_NULL_HANDLE) continue;
    // Copied, because AddPendingLocked may free the record for this fence while the lock is
    // released.
    const PendingFenceData record = *pending_[completed];
    Unlock();
    if (running_.load()) Complete(completed, record);
    Lock();
    // The record may have been replaced while unlocked; the fence is done with either way.
    ErasePendingLocked(completed);
    handled_.notify_all();
    event_->Signal();
  }
  Unlock();
}

VkFence QueueSubmitFencePool::FindCompletedLocked(PFN_vkWaitForFences waitForFences) {
  // Oldest submission first: when the thread falls behind (a loaded machine), several fences have
  // completed by the time it looks, and they are handled in the order they were submitted. The
  // snapshot is re-checked after every unlocked wait, since the submit paths add records meanwhile.
  std::vector<VkFence> snapshot;
  // A copy is needed since AddPendingLocked may erase entries during the unlocked waits, which
  // would invalidate an iterator into the map.
  snapshot.reserve(submissionOrder_.size());
  for (const auto& entry : submissionOrder_) snapshot.push_back(entry.second);
  for (size_t k = 0; k < snapshot.size() && running_.load(); ++k) {
    if (!IsPendingLocked(snapshot[k]) || !HasCompleted(waitForFences, snapshot[k], kFenceWaitNanos)) continue;
    // An older fence whose wait ended just before it completed has completed too by now when it ran
    // ahead of this one on the same queue: it goes first.
    for (size_t j = 0; j < k; ++j) {
      if (IsPendingLocked(snapshot[j]) && HasCompleted(waitForFences, snapshot[j], 0)) return snapshot[j];
    }
    if (IsPendingLocked(snapshot[k])) return snapshot[k];
  }
  return VK_NULL_HANDLE;
}

bool QueueSubmitFencePool::HasCompleted(PFN_vkWaitForFences waitForFences, VkFence fence, uint64_t nanos) {
  Unlock();
  // An error other than a time-out will never turn into success: handled as completed, or the record
  // (and whoever waits for it) would stay for ever.
  const VkResult result = waitForFences != nullptr ? waitForFences(device_, 1, &fence, VK_TRUE, nanos) : VK_SUCCESS;
  Lock();
  return result != VK_TIMEOUT;
}

void QueueSubmitFencePool::Complete(VkFence fence, const PendingFenceData& record) {
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->OnVkQueueCompleted(fence, record.callIndex);
  for (VkCommandBuffer buffer : record.buffers) {
    if (buffer == VK_NULL_HANDLE || buffer == markerBuffer_) {
      // The marker sent ahead of the buffers gives the first one its starting time.
      lastMicros_ = TimeOfDayMicros();
      continue;
    }
    scope->OnCommandBufferCompleted(buffer, record.callIndex);
    if (!record.streaming) continue;
    uint64_t begin = 0;
    uint64_t end = 0;
    if (dcvsControl_) {
      // The layer lock covers only the query lookup and read, and is released before SendTiming.
      // If there is no query object, the token goes out with both times zero.
      TGLLayerLock layerLock;
      if (TglQueries* queries = TglQueries::GetQueries(device_)) queries->OnCommandBufferCompleted(buffer, &begin, &end);
    } else {
      const uint64_t now = TimeOfDayMicros();
      // Each buffer spans from the previous completion to its own. With the marker seen at 1000 µs
      // and buffers at 1400 and 1900, the tokens carry 1000000 to 1400000 ns and 1400000 to
      // 1900000 ns.
      begin = lastMicros_ * 1000;
      end = now * 1000;
      lastMicros_ = now;
    }
    SendTiming(buffer, record.callIndex, begin, end);
  }
}

void QueueSubmitFencePool::SendTiming(VkCommandBuffer buffer, uint32_t callIndex, uint64_t begin,
                                      uint64_t end) const {
  TGLConnection* connection = TGLConnection::GetConnection();
  // With no connection the timing is dropped.
  if (connection == nullptr) return;
  TSTREAMVkCommandBufferTimingPayload payload{};
  payload.size = sizeof(payload);
  payload.callIndex = callIndex;
  payload.commandBuffer = reinterpret_cast<uint64_t>(buffer);
  payload.beginNanos = begin;
  payload.endNanos = end;
  connection->SendToken(TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING, uint32_t(DvxOsUtils::GetProcessID()), &payload,
                        sizeof(payload), 0, nullptr, nullptr);
}

}  // namespace TglShimEntry
