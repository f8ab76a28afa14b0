/*
 * Holds the process-wide state and its lock, and recycles the query pools and fences that
 * recordings and submissions borrow from a device. Acquiring takes a free handle or creates one,
 * and the destructors give it back when the last shared owner lets go. They change the device's
 * lists without locking, so the last reference must be dropped with StateLock held.
 */
#include "testing/driver_emulator/EmulatorState.h"

#include <algorithm>

#include "testing/driver_emulator/EmulatorLog.h"

namespace lumagrid::emulator {

// Never destroyed: application threads may still call in while the process exits.
std::mutex& StateLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

State& GetState() {
  static State* state = new State;
  return *state;
}

Recording::~Recording() {
  // Once the device is dead its pools are destroyed already, so nothing is returned.
  if (pool != VK_NULL_HANDLE && device && device->alive) device->freePools.push_back(pool);
}

Submission::~Submission() {
  if (ownFence != VK_NULL_HANDLE && device && device->alive) ReleaseFence(*device, ownFence, complete);
}

VkQueryPool AcquireQueryPool(DeviceData& device) {
  if (!device.freePools.empty()) {
    VkQueryPool pool = device.freePools.back();
    device.freePools.pop_back();
    return pool;
  }
  VkQueryPoolCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = kQueriesPerRecording;
  VkQueryPool pool = VK_NULL_HANDLE;
  if (device.vk.CreateQueryPool(device.device, &info, nullptr, &pool) != VK_SUCCESS) {
    EmuLog(kLogWarn, "could not create a timestamp query pool; the recording is not timed");
    return VK_NULL_HANDLE;
  }
  device.allPools.push_back(pool);
  return pool;
}

VkFence AcquireFence(DeviceData& device) {
  // Fences dropped before they signalled come back once they have.
  auto& retiring = device.retiringFences;
  for (auto it = retiring.begin(); it != retiring.end();) {
    if (device.vk.GetFenceStatus(device.device, *it) == VK_SUCCESS) {
      // Fences in freeFences are unsignalled and ready for the next submit, hence the reset before
      // the move.
      device.vk.ResetFences(device.device, 1, &*it);
      device.freeFences.push_back(*it);
      it = retiring.erase(it);
    } else {
      ++it;
    }
  }
  if (!device.freeFences.empty()) {
    VkFence fence = device.freeFences.back();
    device.freeFences.pop_back();
    return fence;
  }
  VkFenceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VkFence fence = VK_NULL_HANDLE;
  if (device.vk.CreateFence(device.device, &info, nullptr, &fence) != VK_SUCCESS) return VK_NULL_HANDLE;
  device.allFences.push_back(fence);
  return fence;
}

void ReleaseFence(DeviceData& device, VkFence fence, bool signalled) {
  // An unsignalled fence may still be pending on the GPU and must not be reset, so it is parked
  // until AcquireFence finds it signalled.
  if (!signalled && device.vk.GetFenceStatus(device.device, fence) != VK_SUCCESS) {
    device.retiringFences.push_back(fence);
    return;
  }
  device.vk.ResetFences(device.device, 1, &fence);
  device.freeFences.push_back(fence);
}

}  // namespace lumagrid::emulator
