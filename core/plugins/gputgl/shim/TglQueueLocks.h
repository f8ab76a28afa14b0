// Host access to a VkQueue must be externally synchronised. The application does that for its own
// calls; the layer also submits on a queue of its choosing (clock synchronisation), so every down-call
// the layer makes on a queue (submit, present, wait idle, bind sparse, and device wait idle on the
// device's queue 0 of family 0) holds that queue's lock. Taken innermost: nothing else is locked while
// it is held.
#pragma once

#include <mutex>

#include <vulkan/vulkan.h>

namespace TglShimEntry {

// The queue's lock, made on first use and never destroyed (queue handles are few).
std::mutex& QueueLock(VkQueue queue);
// Held by the application's device-wide waits and by the layer around its own submissions on any of
// the device's queues (taken before that queue's lock).
std::mutex& DeviceQueuesLock(VkDevice device);

}  // namespace TglShimEntry
