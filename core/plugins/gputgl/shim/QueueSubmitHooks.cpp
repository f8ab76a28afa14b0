#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"

#include <map>
#include <memory>
#include <vector>

#include "core/plugins/gputgl/shim/QueueDevices.h"
#include "core/plugins/gputgl/shim/QueueSubmitFencePool.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "core/plugins/gputgl/shim/TglQueueLocks.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/VkInfo.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"
#include "platform/android/log.h"

namespace TglShimEntry {
namespace {

constexpr const char* kTag = "TRV.VulkanShim";

// Both never destroyed (application threads may submit while the process exits); layer lock.
std::map<VkDevice, QueueSubmitFencePool*>& FencePools() {
  static auto* const pools = new std::map<VkDevice, QueueSubmitFencePool*>;
  return *pools;
}

// Lookup and creation happen under one hold of the layer lock, so two threads making a device's
// first routed submissions share one pool. The clock control setting is read at creation and stays
// with the pool. The constructor starts the thread but does not take the pool's lock, which keeps
// to the lock order.
QueueSubmitFencePool* FindOrCreateFencePool(VkDevice device, VkQueue queue) {
  TGLLayerLock layerLock;
  QueueSubmitFencePool*& pool = FencePools()[device];
  if (pool == nullptr) {
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "Need a new fence pool for queue %p and device %p",
                        static_cast<void*>(queue), static_cast<void*>(device));
    pool = new QueueSubmitFencePool(device, TGLStateCache::GetCache()->HasDcvsControl());
  }
  return pool;
}

PFN_vkQueueSubmit NextQueueSubmit(VkQueue queue) {
  return NextQueueFunction(queue, &VkLayerDispatchTable::QueueSubmit, "vkQueueSubmit");
}

VkResult LockedSubmit(PFN_vkQueueSubmit next, VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                      VkFence fence) {
  // Vulkan requires access to a queue to be externally synchronised, and the layer adds
  // submissions of its own. The lock covers a single call, so a split submission takes it once per
  // part.
  std::lock_guard<std::mutex> queueLock(QueueLock(queue));
  return next(queue, count, submits, fence);
}

bool Streaming() { return TGLStateCache::GetCache()->GetConnectionState() == TGLCapturing; }

// Infos with 2, 0 and 1 buffers give 3 entries in submission order. The split route relies on that
// order when it pairs buffers[k - 1] with fences[k].
std::vector<VkCommandBuffer> AllBuffers(uint32_t submitCount, const VkSubmitInfo* pSubmits) {
  std::vector<VkCommandBuffer> buffers;
  for (uint32_t i = 0; pSubmits != nullptr && i < submitCount; ++i) {
    if (pSubmits[i].pCommandBuffers == nullptr) continue;
    buffers.insert(buffers.end(), pSubmits[i].pCommandBuffers,
                   pSubmits[i].pCommandBuffers + pSubmits[i].commandBufferCount);
  }
  return buffers;
}

// Builds a record for a single buffer, or for the marker when the buffer is null. The caller owns
// it until AddPendingLocked takes it over.
PendingFenceData* NewRecord(uint32_t callIndex, bool streaming, bool poolOwnsFence, VkCommandBuffer buffer) {
  auto* record = new PendingFenceData;
  record->buffers.push_back(buffer);
  record->callIndex = callIndex;
  record->poolOwnsFence = poolOwnsFence;
  record->streaming = streaming;
  return record;
}

}  // namespace

// Does not create a pool: null means that no submission of the device has needed one yet, or that
// its state has been released.
QueueSubmitFencePool* FindFencePool(VkDevice device) {
  TGLLayerLock layerLock;
  auto it = FencePools().find(device);
  return it == FencePools().end() ? nullptr : it->second;
}

VkResult ReplaceVkQueueSubmit(uint32_t callIndex, VkQueue queue, uint32_t submitCount,
                              const VkSubmitInfo* pSubmits, VkFence fence) {
  const PFN_vkQueueSubmit next = NextQueueSubmit(queue);
  if (next == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  const VkDevice device = DeviceOfQueue(queue);
  if (device != VK_NULL_HANDLE) {
    TGLStateCache* cache = TGLStateCache::GetCache();
    TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);
    if (scope->GetState() == TGLGpuScope::kGpuScopeEnabled && !cache->IsGpuScopeEnabled()) {
      // The client has asked for a disable, which a present would apply; an application that never
      // presents (or has stopped presenting) would keep the set collecting and the client waiting for
      // its finish. Applied here instead, so this submission already gets no monitor.
      cache->EnableGpuScope(device);
    }
    if (Streaming() || scope->GetState() == TGLGpuScope::kGpuScopeEnabled) {
      return cache->HasDcvsControl() ? VkQueueSubmitWithDcvs(callIndex, device, queue, submitCount, pSubmits, fence)
                                     : VkQueueSubmitWithoutDcvs(callIndex, device, queue, submitCount, pSubmits,
                                                                fence);
    }
  }
  return LockedSubmit(next, queue, submitCount, pSubmits, fence);
}

VkResult VkQueueSubmitWithDcvs(uint32_t callIndex, VkDevice device, VkQueue queue, uint32_t submitCount,
                               const VkSubmitInfo* pSubmits, VkFence fence) {
  const PFN_vkQueueSubmit next = NextQueueSubmit(queue);
  const PFN_vkResetFences resetFences = NextDeviceFunction(device, &VkLayerDispatchTable::ResetFences, "vkResetFences");
  const PFN_vkWaitForFences waitForFences =
      NextDeviceFunction(device, &VkLayerDispatchTable::WaitForFences, "vkWaitForFences");
  if (next == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  QueueSubmitFencePool* pool = FindOrCreateFencePool(device, queue);
  pool->Lock();
  auto record = std::make_unique<PendingFenceData>();
  record->callIndex = callIndex;
  record->streaming = Streaming();
  VkFence used = fence;
  if (used == VK_NULL_HANDLE) {
    used = pool->TakeFreeFenceLocked();
    if (used == VK_NULL_HANDLE || resetFences == nullptr || resetFences(device, 1, &used) != VK_SUCCESS) {
      // No fence to time it by: the submission still goes down, untimed.
      if (used != VK_NULL_HANDLE) pool->ReturnFenceLocked(used);
      pool->Unlock();
      return LockedSubmit(next, queue, submitCount, pSubmits, fence);
    }
    record->poolOwnsFence = true;
  }
  while (pool->IsPendingLocked(used)) {
    pool->Unlock();
    pool->Signal();
    if (waitForFences != nullptr) waitForFences(device, 1, &used, VK_TRUE, 1000000);
    pool->Lock();
  }
  record->buffers = AllBuffers(submitCount, pSubmits);

  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);
  const uint32_t count = uint32_t(record->buffers.size());
  TglGpuScopeMonitor monitor = scope->PreVkQueueSubmit(queue, used, count, record->buffers.data());
  const VkResult result = LockedSubmit(next, queue, submitCount, pSubmits, used);
  if (result != VK_SUCCESS) {
    // The fence will never signal: nothing may wait for it, and nothing stays marked in use. The
    // monitor set may send its finish token on that, so only once the pool's lock is released.
    if (record->poolOwnsFence) pool->ReturnFenceLocked(used);
    pool->Unlock();
    scope->AbandonVkQueueSubmit(monitor, count, record->buffers.data());
    return result;
  }
  scope->PostVkQueueSubmit(queue, used, monitor);
  pool->AddPendingLocked(used, record.release());
  pool->Signal();
  pool->Unlock();
  return result;
}

VkResult VkQueueSubmitWithoutDcvs(uint32_t callIndex, VkDevice device, VkQueue queue, uint32_t submitCount,
                                  const VkSubmitInfo* pSubmits, VkFence fence) {
  const PFN_vkQueueSubmit next = NextQueueSubmit(queue);
  const PFN_vkResetFences resetFences = NextDeviceFunction(device, &VkLayerDispatchTable::ResetFences, "vkResetFences");
  if (next == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  QueueSubmitFencePool* pool = FindOrCreateFencePool(device, queue);
  const VkCommandBuffer marker = pool->GetMarkerCommandBuffer();
  const std::vector<VkCommandBuffer> buffers = AllBuffers(submitCount, pSubmits);
  const size_t n = buffers.size();
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);

  pool->Lock();
  std::vector<VkFence> fences;
  if (marker != VK_NULL_HANDLE && resetFences != nullptr && pool->EnsureFreeFencesLocked(n + 1)) {
    for (size_t i = 0; i <= n; ++i) fences.push_back(pool->TakeFreeFenceLocked());
    if (resetFences(device, uint32_t(fences.size()), fences.data()) != VK_SUCCESS) {
      for (VkFence f : fences) pool->ReturnFenceLocked(f);
      fences.clear();
    }
  }
  pool->Unlock();
  // Without a marker or fences nothing can be timed; the application's submission goes down as it is.
  if (fences.empty()) return LockedSubmit(next, queue, submitCount, pSubmits, fence);

  // One submission per buffer, in order, between two marker submissions. An info without buffers
  // goes down unchanged in its place, so that its semaphores still wait and signal.
  size_t submitted = 0;  // fences whose submission succeeded, from the front
  VkSubmitInfo single = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  single.commandBufferCount = 1;
  single.pCommandBuffers = &marker;
  VkResult result = LockedSubmit(next, queue, 1, &single, fences[0]);
  if (result == VK_SUCCESS) submitted = 1;
  for (uint32_t i = 0; result == VK_SUCCESS && pSubmits != nullptr && i < submitCount; ++i) {
    const VkSubmitInfo& info = pSubmits[i];
    const uint32_t count = info.pCommandBuffers != nullptr ? info.commandBufferCount : 0;
    if (count == 0) {
      result = LockedSubmit(next, queue, 1, &info, VK_NULL_HANDLE);
      continue;
    }
    for (uint32_t b = 0; result == VK_SUCCESS && b < count; ++b) {
      VkSubmitInfo part = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
      part.pNext = info.pNext;
      if (b == 0) {
        part.waitSemaphoreCount = info.waitSemaphoreCount;
        part.pWaitSemaphores = info.pWaitSemaphores;
        part.pWaitDstStageMask = info.pWaitDstStageMask;
      }
      if (b + 1 == count) {
        part.signalSemaphoreCount = info.signalSemaphoreCount;
        part.pSignalSemaphores = info.pSignalSemaphores;
      }
      part.commandBufferCount = 1;
      part.pCommandBuffers = &info.pCommandBuffers[b];
      // Each buffer is its own submission here, and its monitor is read when its own fence completes:
      // until then it is marked in use, so that the application's next begin, reset or free of it
      // waits instead of racing the pool's thread. This path begins no queue monitor.
      scope->MarkSubmittedBuffers(1, part.pCommandBuffers);
      result = LockedSubmit(next, queue, 1, &part, fences[submitted]);
      if (result != VK_SUCCESS) {
        scope->AbandonVkQueueSubmit(nullptr, 1, part.pCommandBuffers);
        break;
      }
      ++submitted;
    }
  }
  if (result == VK_SUCCESS) result = LockedSubmit(next, queue, 1, &single, fence);

  const bool streaming = Streaming();
  pool->Lock();
  for (size_t k = 0; k < fences.size(); ++k) {
    if (k < submitted) {
      pool->AddPendingLocked(fences[k], NewRecord(callIndex, streaming, true, k == 0 ? VK_NULL_HANDLE : buffers[k - 1]));
    } else {
      pool->ReturnFenceLocked(fences[k]);  // never submitted: it will never signal
    }
  }
  pool->Signal();
  pool->Unlock();
  return result;
}

void ReleaseDeviceSubmitState(VkDevice device) {
  QueueSubmitFencePool* pool = nullptr;
  {
    TGLLayerLock layerLock;
    auto it = FencePools().find(device);
    if (it != FencePools().end()) {
      pool = it->second;
      // Taken out of the map before it is deleted, so that a later lookup cannot find a pool that
      // is being destroyed.
      FencePools().erase(it);
    }
  }
  // Without the layer lock: the pool's thread may be sending a token, which takes it.
  delete pool;
  TGLLayerLock layerLock;
  // The pool's thread uses the scope and the queries in Complete, so both go only after the pool's
  // destructor has joined it.
  TGLGpuScope::DestroyGpuScope(device);
  TglQueries::OnDeviceDestroyed(device);
}

void WaitForFinishedTimings() {
  std::vector<QueueSubmitFencePool*> pools;
  {
    TGLLayerLock layerLock;
    for (const auto& entry : FencePools()) pools.push_back(entry.second);
  }
  // Waits without the layer lock, which the pools' threads may need to finish their records. A
  // pool that handles no fence for 1000 ms is given up, and the loop moves on to the next.
  for (QueueSubmitFencePool* pool : pools) pool->WaitUntilIdle(1000);
}

}  // namespace TglShimEntry
