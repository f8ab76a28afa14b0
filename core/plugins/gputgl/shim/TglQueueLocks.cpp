#include "core/plugins/gputgl/shim/TglQueueLocks.h"

#include <map>

namespace TglShimEntry {

namespace {

// Queue and device handles are distinct objects, so one map serves both.
std::mutex& LockOf(const void* handle) {
  // Never destroyed: application threads may submit while the process exits.
  static std::mutex* const mapLock = new std::mutex;
  static auto* const locks = new std::map<const void*, std::mutex*>;
  std::lock_guard<std::mutex> guard(*mapLock);
  std::mutex*& slot = (*locks)[handle];
  if (slot == nullptr) slot = new std::mutex;
  return *slot;
}

}  // namespace

std::mutex& QueueLock(VkQueue queue) { return LockOf(queue); }

std::mutex& DeviceQueuesLock(VkDevice device) { return LockOf(device); }

}  // namespace TglShimEntry
