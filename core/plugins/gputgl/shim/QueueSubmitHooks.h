// The queue-submit and command-buffer hooks (declared with the other hooks in
// generated/TglShimEntryHooks.h) and what they share: the per-device fence pools and the command buffer
// to device map, both under the layer lock. Queues map to their device through QueueDevices.h.
//
// Every submission on a known queue runs through the device's fence pool while a capture runs or the
// device's GPU scope is enabled: with queue clock control as the application made it, with one pool
// fence and timing by timestamp queries; without, split into one submission per command buffer between
// two marker submissions, each buffer with a pool fence of its own, timed by the fences' completions.
// A submission whose down-call fails leaves nothing behind that anyone would wait for. A GPU-scope
// disable that the client asked for is applied at the next present or, failing that, at the next
// submission, so that an application which never presents still drains its monitors.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace TglShimEntry {

class QueueSubmitFencePool;

// The device's pool, or null. Under the layer lock, like the map.
QueueSubmitFencePool* FindFencePool(VkDevice device);
// The device that allocated the command buffer, or null.
VkDevice DeviceOfCommandBuffer(VkCommandBuffer commandBuffer);

VkResult VkQueueSubmitWithDcvs(uint32_t callIndex, VkDevice device, VkQueue queue, uint32_t submitCount,
                               const VkSubmitInfo* pSubmits, VkFence fence);
VkResult VkQueueSubmitWithoutDcvs(uint32_t callIndex, VkDevice device, VkQueue queue, uint32_t submitCount,
                                  const VkSubmitInfo* pSubmits, VkFence fence);

// The device-destroy part of the hooks: the fence pool goes first (its thread joined without the layer
// lock), then the monitor set and the timestamp queries.
void ReleaseDeviceSubmitState(VkDevice device);

// Waits until every pool has handled its pending fences, up to 1,000 ms per pool and round.
void WaitForFinishedTimings();

}  // namespace TglShimEntry
