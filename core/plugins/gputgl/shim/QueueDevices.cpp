#include "core/plugins/gputgl/shim/QueueDevices.h"

#include "core/plugins/gputgl/shim/LockedMap.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

namespace TglShimEntry {
namespace {

// Never destroyed: wrappers may run on application threads while the process exits.
LockedMap<VkQueue, VkDevice>& Queues() {
  static auto* queues = new LockedMap<VkQueue, VkDevice>;
  return *queues;
}

}  // namespace

VkDevice DeviceOfQueue(VkQueue queue) { return Queues().Find(queue); }

void PostVkGetDeviceQueue(bool called, VkDevice device, uint32_t /*queueFamilyIndex*/, uint32_t /*queueIndex*/,
                          VkQueue* pQueue) {
  if (!called || pQueue == nullptr || *pQueue == VK_NULL_HANDLE) return;
  Queues().Set(*pQueue, device);
}

}  // namespace TglShimEntry
