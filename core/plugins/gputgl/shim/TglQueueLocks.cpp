/*
 * Hands out the mutex embedded in the entry kept for a queue or device.
 */
#include "core/plugins/gputgl/shim/TglQueueLocks.h"

#include "core/plugins/gputgl/shim/QueueDevices.h"

namespace TglShimEntry {

std::mutex& QueueLock(VkQueue queue) { return QueueEntryOf(queue).lock; }

std::mutex& DeviceQueuesLock(VkDevice device) { return QueueEntryOf(device).lock; }

}  // namespace TglShimEntry
