// What the layer keeps for each queue the application fetched: the queue's device, which the queue
// wrappers need to look a function up by name when their table slot is empty, and the queue's lock
// (TglQueueLocks.h). Queue calls are made every frame from any thread, so an entry is found without
// taking any lock; entries are made rarely (a queue's first fetch or first lock) under a writer's lock.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <mutex>

namespace TglShimEntry {

struct QueueEntry {
  std::atomic<VkDevice> device{VK_NULL_HANDLE};  // recorded by vkGetDeviceQueue; null until then
  std::mutex lock;
};

// The handle's entry, made on first use; never destroyed (queue handles are few, and application
// threads may use their queues while the process exits). Device handles are distinct objects from
// queue handles, so a device's entry serves as its lock for all of its queues.
QueueEntry& QueueEntryOf(const void* handle);

// The device recorded for the queue by vkGetDeviceQueue, or VK_NULL_HANDLE.
VkDevice DeviceOfQueue(VkQueue queue);

}  // namespace TglShimEntry
