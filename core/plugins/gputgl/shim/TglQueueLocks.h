// Host access to a VkQueue must be externally synchronised. The application does that for its own
// calls; the layer also uses a queue of its choosing (clock synchronisation and queue clock control),
// so every down-call on a queue (submit, present, wait idle, bind sparse) holds that queue's lock, and
// the application's device-wide wait holds the device's. Taken innermost (the device's before a
// queue's): nothing else is locked while either is held.
#pragma once

#include <mutex>

#include <vulkan/vulkan.h>

namespace TglShimEntry {

// The queue's lock, kept with its entry (QueueDevices.h): found without a lock of its own, made on
// first use and never destroyed.
std::mutex& QueueLock(VkQueue queue);
// Held by the application's device-wide waits and by the layer around its own submissions on any of
// the device's queues (taken before that queue's lock).
std::mutex& DeviceQueuesLock(VkDevice device);

}  // namespace TglShimEntry
