#include "core/plugins/gputgl/shim/QueueDevices.h"

#include <map>
#include <mutex>

#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

namespace TglShimEntry {
namespace {

// Never destroyed: wrappers may run on application threads while the process exits.
struct QueueDeviceMap {
  std::mutex mutex;
  std::map<VkQueue, VkDevice> devices;
};

QueueDeviceMap& Queues() {
  static QueueDeviceMap* queues = new QueueDeviceMap;
  return *queues;
}

}  // namespace

VkDevice DeviceOfQueue(VkQueue queue) {
  QueueDeviceMap& queues = Queues();
  std::lock_guard<std::mutex> lock(queues.mutex);
  auto it = queues.devices.find(queue);
  return it == queues.devices.end() ? VK_NULL_HANDLE : it->second;
}

void PostVkGetDeviceQueue(bool called, VkDevice device, uint32_t /*queueFamilyIndex*/, uint32_t /*queueIndex*/,
                          VkQueue* pQueue) {
  if (!called || pQueue == nullptr || *pQueue == VK_NULL_HANDLE) return;
  QueueDeviceMap& queues = Queues();
  std::lock_guard<std::mutex> lock(queues.mutex);
  queues.devices[*pQueue] = device;
}

}  // namespace TglShimEntry
