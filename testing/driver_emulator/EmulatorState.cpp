/*
 * Hands out and takes back the Vulkan query pools and fences that time an application's work, and
 * holds the one process-wide State they live under. Recording and Submission return what they own
 * from their destructors, so their last shared_ptr has to be dropped with StateLock held. A fence
 * that has not signalled waits in retiringFences, and AcquireFence sweeps that list before it
 * reuses or creates one.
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
  // Once the device is no longer alive its pools are already destroyed, so nothing goes back.
  if (pool != VK_NULL_HANDLE && device && device->alive) device->freePools.push_back(pool);
}

// Without its own fence a submission's stamps have nothing to tell when they are done: they are never
// reused, and go with the device.
Submission::~Submission() {
  if (ownFence != VK_NULL_HANDLE && device && device->alive) {
    ReleaseFence(*device, ownFence, complete, std::move(stamps));
  }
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
  // allPools keeps the pool until the device is destroyed, while freePools holds just those idle
  // now.
  device.allPools.push_back(pool);
  return pool;
}

VkFence AcquireFence(DeviceData& device) {
  // Fences dropped before they signalled come back once they have.
  auto& retiring = device.retiringFences;
  for (auto it = retiring.begin(); it != retiring.end();) {
    if (device.vk.GetFenceStatus(device.device, it->fence) == VK_SUCCESS) {
      // Passing true keeps ReleaseFence from appending to the list being walked, which would
      // invalidate the iterator.
      ReleaseFence(device, it->fence, true, std::move(it->stamps));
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

void ReleaseFence(DeviceData& device, VkFence fence, bool signalled, std::vector<Stamp> stamps) {
  if (!signalled && device.vk.GetFenceStatus(device.device, fence) != VK_SUCCESS) {
    device.retiringFences.push_back({fence, std::move(stamps)});
    return;
  }
  // Reset first, because a fence taken from freeFences goes straight into a submit and must be
  // unsignalled.
  device.vk.ResetFences(device.device, 1, &fence);
  device.freeFences.push_back(fence);
  for (const Stamp& stamp : stamps) device.stampFamilies[stamp.family].free.push_back(stamp);
}

}  // namespace lumagrid::emulator
