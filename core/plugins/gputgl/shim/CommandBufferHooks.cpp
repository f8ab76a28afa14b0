// The command-buffer, command-pool, fence, queue and present hooks around the submit path.
#include <map>
#include <mutex>
#include <vector>

#include "core/plugins/gputgl/shim/QueueDevices.h"
#include "core/plugins/gputgl/shim/QueueSubmitFencePool.h"
#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "core/plugins/gputgl/shim/TglQueueLocks.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

namespace TglShimEntry {
namespace {

// Never destroyed; layer lock. Entries stay: a reused handle is overwritten by its next allocation.
std::map<VkCommandBuffer, VkDevice>& DevicesPerCmdBuffer() {
  static auto* const devices = new std::map<VkCommandBuffer, VkDevice>;
  return *devices;
}

// The monitor set of the buffer's device, or null for a buffer of no known device.
TGLGpuScope* ScopeOf(VkCommandBuffer commandBuffer) {
  const VkDevice device = DeviceOfCommandBuffer(commandBuffer);
  return device == VK_NULL_HANDLE ? nullptr : TGLGpuScope::GetGpuScope(device);
}

// The buffer's queries when the driver offers clock control; layer lock held by the caller.
TglQueries* QueriesOf(VkCommandBuffer commandBuffer) {
  if (!TGLStateCache::GetCache()->HasDcvsControl()) return nullptr;
  const VkDevice device = DeviceOfCommandBuffer(commandBuffer);
  return device == VK_NULL_HANDLE ? nullptr : TglQueries::GetQueries(device);
}

// The application's fences are destroyed or reset only once the pool's thread is done with them.
void WaitForFencesToLeavePool(VkDevice device, uint32_t count, const VkFence* fences) {
  QueueSubmitFencePool* pool = FindFencePool(device);  // the layer lock is released again here
  if (pool == nullptr || fences == nullptr) return;
  pool->Lock();
  for (uint32_t i = 0; i < count; ++i) pool->WaitWhilePendingLocked(fences[i]);
  pool->Unlock();
}

// Host access to a queue is externally synchronised; the layer's own submissions take the same lock.
void LockQueue(VkQueue queue) { QueueLock(queue).lock(); }
void UnlockQueue(VkQueue queue) { QueueLock(queue).unlock(); }

}  // namespace

VkDevice DeviceOfCommandBuffer(VkCommandBuffer commandBuffer) {
  TGLLayerLock layerLock;
  auto it = DevicesPerCmdBuffer().find(commandBuffer);
  return it == DevicesPerCmdBuffer().end() ? VK_NULL_HANDLE : it->second;
}

void PostVkAllocateCommandBuffers(bool called, VkDevice device, const VkCommandBufferAllocateInfo* pAllocateInfo,
                                  VkCommandBuffer* pCommandBuffers, VkResult result) {
  if (!called || result != VK_SUCCESS || pAllocateInfo == nullptr || pCommandBuffers == nullptr) return;
  const uint32_t count = pAllocateInfo->commandBufferCount;
  TGLLayerLock layerLock;
  for (uint32_t i = 0; i < count; ++i) DevicesPerCmdBuffer()[pCommandBuffers[i]] = device;
  if (pAllocateInfo->level != VK_COMMAND_BUFFER_LEVEL_PRIMARY) return;
  TGLGpuScope::GetGpuScope(device)->TrackPrimaryCommandBuffers(pAllocateInfo->commandPool, count, pCommandBuffers);
  if (TGLStateCache::GetCache()->HasDcvsControl()) {
    if (TglQueries* queries = TglQueries::GetQueries(device)) {
      queries->TrackPrimaryCommandBuffers(count, pCommandBuffers, pAllocateInfo->commandPool);
    }
  }
}

bool PreVkBeginCommandBuffer(VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo*) {
  if (TGLGpuScope* scope = ScopeOf(commandBuffer)) scope->WaitWhileCmdBufferActive(commandBuffer);
  return true;
}

void PostVkBeginCommandBuffer(bool called, VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo* pBeginInfo,
                              VkResult result) {
  if (!called || result != VK_SUCCESS) return;
  {
    TGLLayerLock layerLock;
    if (TglQueries* queries = QueriesOf(commandBuffer)) queries->OnBeginCommandBuffer(commandBuffer, pBeginInfo);
  }
  if (TGLGpuScope* scope = ScopeOf(commandBuffer)) scope->PostBeginCommandBuffer(commandBuffer);
}

bool PreVkEndCommandBuffer(VkCommandBuffer commandBuffer) {
  {
    TGLLayerLock layerLock;
    if (TglQueries* queries = QueriesOf(commandBuffer)) queries->OnEndCommandBuffer(commandBuffer);
  }
  if (TGLGpuScope* scope = ScopeOf(commandBuffer)) scope->PreEndCommandBuffer(commandBuffer);
  return true;
}

bool PreVkResetCommandBuffer(VkCommandBuffer commandBuffer) {
  if (TGLGpuScope* scope = ScopeOf(commandBuffer)) scope->WaitWhileCmdBufferActive(commandBuffer);
  return true;
}

void PostVkResetCommandBuffer(bool called, VkCommandBuffer commandBuffer) {
  if (!called) return;
  if (TGLGpuScope* scope = ScopeOf(commandBuffer)) scope->PostResetCommandBuffer(commandBuffer);
}

bool PreVkResetCommandPool(VkDevice device, VkCommandPool commandPool, VkCommandPoolResetFlags) {
  TGLGpuScope::GetGpuScope(device)->WaitWhileCmdPoolActive(commandPool);
  return true;
}

void PostVkResetCommandPool(bool called, VkDevice device, VkCommandPool commandPool, VkCommandPoolResetFlags) {
  if (called) TGLGpuScope::GetGpuScope(device)->PostResetCommandPool(commandPool);
}

// The buffers are freed here, on the application's thread, once no monitor of theirs is unread: the
// pool is the application's and externally synchronised, so no other thread may free into it.
bool PreVkFreeCommandBuffers(VkDevice device, VkCommandPool commandPool, uint32_t commandBufferCount,
                             const VkCommandBuffer* pCommandBuffers) {
  const auto next = NextDeviceFunction(device, &VkLayerDispatchTable::FreeCommandBuffers, "vkFreeCommandBuffers");
  if (next == nullptr || pCommandBuffers == nullptr) return false;
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);
  std::vector<VkCommandBuffer> buffers;
  for (uint32_t i = 0; i < commandBufferCount; ++i) {
    if (pCommandBuffers[i] == VK_NULL_HANDLE) continue;
    scope->WaitWhileCmdBufferActive(pCommandBuffers[i]);
    buffers.push_back(pCommandBuffers[i]);
  }
  if (!buffers.empty()) next(device, commandPool, uint32_t(buffers.size()), buffers.data());
  TGLLayerLock layerLock;
  scope->ForgetCommandBuffers(uint32_t(buffers.size()), buffers.data());
  if (TglQueries* queries = TglQueries::GetQueries(device)) {
    queries->ForgetCommandBuffers(uint32_t(buffers.size()), buffers.data());
  }
  return false;
}

void PostVkFreeCommandBuffers(bool called, VkDevice device, VkCommandPool, uint32_t commandBufferCount,
                              const VkCommandBuffer* pCommandBuffers) {
  if (!called) return;
  TGLLayerLock layerLock;
  TGLGpuScope::GetGpuScope(device)->ForgetCommandBuffers(commandBufferCount, pCommandBuffers);
  if (TglQueries* queries = TglQueries::GetQueries(device)) {
    queries->ForgetCommandBuffers(commandBufferCount, pCommandBuffers);
  }
}

// Destroyed on the application's thread once no buffer of the pool has an unread monitor.
bool PreVkDestroyCommandPool(VkDevice device, VkCommandPool commandPool, const VkAllocationCallbacks*) {
  TGLGpuScope::GetGpuScope(device)->WaitWhileCmdPoolActive(commandPool);
  return true;
}

void PostVkDestroyCommandPool(bool called, VkDevice device, VkCommandPool commandPool,
                              const VkAllocationCallbacks*) {
  if (!called) return;
  TGLLayerLock layerLock;
  TGLGpuScope::GetGpuScope(device)->ForgetCommandBuffersFromPool(commandPool);
  if (TglQueries* queries = TglQueries::GetQueries(device)) queries->ForgetCommandPool(commandPool);
}

bool PreVkDestroyFence(VkDevice device, VkFence fence, const VkAllocationCallbacks*) {
  WaitForFencesToLeavePool(device, 1, &fence);
  return true;
}

bool PreVkResetFences(VkDevice device, uint32_t fenceCount, const VkFence* pFences) {
  WaitForFencesToLeavePool(device, fenceCount, pFences);
  return true;
}

bool PreVkQueuePresentKHR(VkQueue queue) {
  LockQueue(queue);
  return true;
}

void PostVkQueuePresentKHR(bool, VkQueue queue, const VkPresentInfoKHR*, VkResult) {
  UnlockQueue(queue);  // before the frame boundary, which may synchronise clocks on this queue
  const VkDevice device = DeviceOfQueue(queue);
  if (device == VK_NULL_HANDLE) return;
  TGLLayerLock layerLock;
  TGLStateCache::GetCache()->NewFrame(device);
}

bool PreVkQueueWaitIdle(VkQueue queue) {
  LockQueue(queue);
  return true;
}

void PostVkQueueWaitIdle(bool, VkQueue queue) { UnlockQueue(queue); }

bool PreVkQueueBindSparse(VkQueue queue) {
  LockQueue(queue);
  return true;
}

void PostVkQueueBindSparse(bool, VkQueue queue) { UnlockQueue(queue); }

// Waiting for the device is host access to all its queues, among them the one the layer synchronises
// clocks on.
bool PreVkDeviceWaitIdle(VkDevice device) {
  DeviceQueuesLock(device).lock();
  return true;
}

void PostVkDeviceWaitIdle(bool, VkDevice device) { DeviceQueuesLock(device).unlock(); }

}  // namespace TglShimEntry
