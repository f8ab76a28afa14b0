/*
 * Builds and lends small command buffers that each write one GPU timestamp, and splices them
 * around application buffers in a submission. AcquireStamps takes free stamps of a queue family
 * and calls MakeStamps for 64 more when it runs short; WithStamps then rebuilds the batch arrays
 * with one stamp before and one after each bracketed buffer. The stamps come back to
 * StampFamily::free through ReleaseFence once the submission's fence has signalled. The Vulkan
 * calls go straight to the next layer, so these buffers get no entry in State::commandBuffers.
 */
#include "testing/driver_emulator/QueueStamps.h"

#include "testing/driver_emulator/EmulatorLog.h"

namespace lumagrid::emulator {
namespace {

constexpr uint32_t kStampsPerPool = 64;

// One query pool's worth of stamps, each recorded once: reset its query, then write it at the bottom
// of the pipe, when everything submitted before it on the queue has finished.
bool MakeStamps(DeviceData& device, uint32_t family, StampFamily& stamps) {
  // The command pool is made on first need and kept, so a later round only adds a query pool and
  // 64 more buffers.
  if (stamps.pool == VK_NULL_HANDLE) {
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.queueFamilyIndex = family;
    if (device.vk.CreateCommandPool(device.device, &info, nullptr, &stamps.pool) != VK_SUCCESS) {
      stamps.pool = VK_NULL_HANDLE;
      return false;
    }
  }
  VkQueryPoolCreateInfo queries{};
  queries.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  queries.queryType = VK_QUERY_TYPE_TIMESTAMP;
  queries.queryCount = kStampsPerPool;
  VkQueryPool pool = VK_NULL_HANDLE;
  if (device.vk.CreateQueryPool(device.device, &queries, nullptr, &pool) != VK_SUCCESS) return false;
  // Stored right away, so that DestroyStamps finds the pool even when a step below fails.
  device.stampPools.push_back(pool);
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = stamps.pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = kStampsPerPool;
  std::vector<VkCommandBuffer> buffers(kStampsPerPool);
  if (device.vk.AllocateCommandBuffers(device.device, &alloc, buffers.data()) != VK_SUCCESS) return false;
  // Buffers made below the loader's trampolines need its dispatch data before any call into them.
  for (uint32_t query = 0; query < kStampsPerPool; ++query) {
    VkCommandBuffer cb = buffers[query];
    if (device.setLoaderData(device.device, cb) != VK_SUCCESS) return false;
    // No one-time-submit flag: the same recording is submitted again each time the stamp is
    // reused.
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    if (device.vk.BeginCommandBuffer(cb, &begin) != VK_SUCCESS) return false;
    device.vk.CmdResetQueryPool(cb, pool, query, 1);
    device.vk.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, query);
    if (device.vk.EndCommandBuffer(cb) != VK_SUCCESS) return false;
    // Added one by one: if a later buffer fails, the stamps before it are complete and can still
    // be lent.
    stamps.free.push_back({cb, pool, query, family});
  }
  return true;
}

}  // namespace

bool CanStamp(const DeviceData& device, uint32_t family) {
  return device.setLoaderData && family < device.familyTimestampBits.size() && device.familyTimestampBits[family] > 0;
}

bool AcquireStamps(DeviceData& device, uint32_t family, size_t count, std::vector<Stamp>& out) {
  StampFamily& stamps = device.stampFamilies[family];
  // Asking for 130 stamps with none free goes round three times and leaves 192 to take from.
  while (stamps.free.size() < count && !stamps.failed) {
    if (!MakeStamps(device, family, stamps)) {
      stamps.failed = true;
      EmuLog(kLogWarn, "could not make timestamp command buffers for queue family %u; its runs of buffers "
                       "without timestamps of their own are not timed", family);
    }
  }
  if (stamps.free.size() < count) return false;
  out.insert(out.end(), stamps.free.end() - static_cast<std::ptrdiff_t>(count), stamps.free.end());
  stamps.free.resize(stamps.free.size() - count);
  return true;
}

bool CanAddBuffers(const VkSubmitInfo& submit) {
  for (auto* p = static_cast<const VkBaseInStructure*>(submit.pNext); p; p = p->pNext) {
    if (p->sType == VK_STRUCTURE_TYPE_DEVICE_GROUP_SUBMIT_INFO) return false;
    if (p->sType == VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO &&
        reinterpret_cast<const VkProtectedSubmitInfo*>(p)->protectedSubmit) {
      return false;
    }
  }
  return true;
}

std::vector<VkSubmitInfo> WithStamps(const VkSubmitInfo* submits, uint32_t count, const std::vector<Bracket>& brackets,
                                     std::vector<std::vector<VkCommandBuffer>>& buffers) {
  std::vector<VkSubmitInfo> infos(submits, submits + count);
  // Sized once up front, because the returned infos point into these vectors.
  buffers.assign(count, {});
  // Brackets come in submission order, at most one per buffer.
  size_t next = 0;
  for (uint32_t s = 0; s < count && next < brackets.size(); ++s) {
    // A batch without brackets keeps pointing at the caller's own array.
    if (brackets[next].submit != s) continue;
    std::vector<VkCommandBuffer>& list = buffers[s];
    for (uint32_t i = 0; i < submits[s].commandBufferCount; ++i) {
      bool bracketed = next < brackets.size() && brackets[next].submit == s && brackets[next].index == i;
      if (bracketed) list.push_back(brackets[next].before);
      list.push_back(submits[s].pCommandBuffers[i]);
      if (bracketed) list.push_back(brackets[next++].after);
    }
    // Buffers A and B with only B bracketed become A, before, B, after, so the count goes from 2
    // to 4.
    infos[s].commandBufferCount = static_cast<uint32_t>(list.size());
    infos[s].pCommandBuffers = list.data();
  }
  return infos;
}

void DestroyStamps(DeviceData& device) {
  for (auto& [family, stamps] : device.stampFamilies) {
    // Destroying a command pool frees the command buffers allocated from it, so they need no call
    // of their own.
    if (stamps.pool != VK_NULL_HANDLE) device.vk.DestroyCommandPool(device.device, stamps.pool, nullptr);
  }
  device.stampFamilies.clear();
  for (VkQueryPool pool : device.stampPools) device.vk.DestroyQueryPool(device.device, pool, nullptr);
  device.stampPools.clear();
}

}  // namespace lumagrid::emulator
