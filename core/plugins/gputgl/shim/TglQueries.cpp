/*
 * Times command buffers on the GPU by giving each tracked primary buffer a pair of timestamp
 * queries, written at the start and end of its recording and read back once it has completed.
 * Tracking takes pairs from a free list that grows by whole query pools, and forgetting a buffer
 * puts its pair back. The ticks read are scaled by the device's period and shifted by an offset
 * that SynchronizeClocks measures with a small submission of its own. Device creation must come
 * first, because it makes the per-device instance that holds the queries and the offset.
 */
#include "core/plugins/gputgl/shim/TglQueries.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/plugins/gputgl/shim/CreationHooks.h"
#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglQueueLocks.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/VkInfo.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";

// How long clock synchronisation waits for its one-timestamp submission, with the layer lock held.
constexpr uint64_t kClockSyncWaitNanos = 1000000000;

// Both never destroyed: the fence-pool threads read them until the process ends.
std::map<VkPhysicalDevice, TglQueries::PhysicalDeviceCaps>& PhysicalDevices() {
  static auto* const devices = new std::map<VkPhysicalDevice, TglQueries::PhysicalDeviceCaps>;
  return *devices;
}

std::map<VkDevice, TglQueries*>& Instances() {
  static auto* const instances = new std::map<VkDevice, TglQueries*>;
  return *instances;
}

const VkLayerDispatchTable* Table(VkDevice device) { return get_dispatch_table(g_trvDeviceTableMap, device); }

}  // namespace

// The product is rounded to a float before it is truncated: period 2.5 and 3 ticks give 7.5 and so
// 7. A float carries 24 significant bits, so with period 1 the tick count 16777217 comes out as
// 16777216. A negative or NaN product gives 0, because the test below is written as a negation
// that NaN also satisfies.
uint64_t TglQueries::TicksToNanos(float period, uint64_t ticks) {
  const float nanos = static_cast<float>(ticks) * period;
  // Out-of-range float to integer conversions are undefined; a driver's period is not to be trusted.
  if (!(nanos >= 0.0f)) return 0;
  // The constant is 2^64, the first value that no longer fits the result; larger products and
  // infinity saturate here too.
  if (nanos >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(nanos);
}

void TglQueries::ReadPhysicalDeviceProperties(VkPhysicalDevice physicalDevice) {
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, physicalDevice);
  if (table == nullptr || table->GetPhysicalDeviceProperties == nullptr ||
      table->GetPhysicalDeviceQueueFamilyProperties == nullptr) {
    return;
  }
  // OnDeviceCreated calls this with the lock already held, which works because the lock is
  // recursive.
  TGLLayerLock layerLock;
  // Creates the entry on first sight and refreshes it in place afterwards. The early return above
  // leaves no entry at all, and OnDeviceCreated then falls back to default caps.
  PhysicalDeviceCaps& caps = PhysicalDevices()[physicalDevice];
  VkPhysicalDeviceProperties properties{};
  table->GetPhysicalDeviceProperties(physicalDevice, &properties);
  caps.timestampPeriod = properties.limits.timestampPeriod;

  uint32_t count = 0;
  table->GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, nullptr);
  if (count == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Physical device %p has no queue families!",
                        static_cast<void*>(physicalDevice));
    // Zero valid bits is how the rest of the class knows not to write timestamps on this device.
    caps.timestampValidBits = 0;
    return;
  }
  if (count > 1) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Physical device %p has multiple queue families. Assuming all of them have the same "
                        "timestamp resolution.",
                        static_cast<void*>(physicalDevice));
  }
  std::vector<VkQueueFamilyProperties> families(count);
  table->GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &count, families.data());
  // The second query may have changed count, so it is tested again before the first family is
  // used.
  caps.timestampValidBits = count > 0 ? families[0].timestampValidBits : 0;
}

void TglQueries::OnDeviceCreated(VkPhysicalDevice physicalDevice, VkDevice device) {
  TGLLayerLock layerLock;
  auto& instances = Instances();
  auto existing = instances.find(device);
  if (existing != instances.end()) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "Already have a TglQueries instance for device %p",
                        static_cast<void*>(device));
    delete existing->second;
    instances.erase(existing);
  }
  // Read here too: a device may come from a physical device the application never listed through us.
  if (physicalDevice != VK_NULL_HANDLE && PhysicalDevices().count(physicalDevice) == 0) {
    ReadPhysicalDeviceProperties(physicalDevice);
  }
  // The defaults have zero valid bits, so a physical device that stays unknown yields an instance
  // that never writes a buffer timestamp.
  PhysicalDeviceCaps caps;
  auto known = PhysicalDevices().find(physicalDevice);
  if (known == PhysicalDevices().end()) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "TglQueries does not know VkPhysicalDevice %p",
                        static_cast<void*>(physicalDevice));
  } else {
    caps = known->second;
  }
  if (caps.timestampValidBits == 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "VkPhysicalDevice %p does not support timestamp queries",
                        static_cast<void*>(physicalDevice));
  }
  // The instance is made even without timestamp support: buffers are still tracked, but
  // OnBeginCommandBuffer marks them skipped and their times stay 0.
  instances[device] = new TglQueries(device, caps);
}

void TglQueries::OnDeviceDestroyed(VkDevice device) {
  TGLLayerLock layerLock;
  auto& instances = Instances();
  auto it = instances.find(device);
  if (it == instances.end()) return;
  TglQueries* queries = it->second;
  instances.erase(it);
  // Runs before the pools are destroyed, because the unfinished command buffer refers to a query
  // in one of them. It is forced, since no later call could reap these objects once the instance
  // is deleted.
  queries->ReapUnfinishedSync(true);
  const VkLayerDispatchTable* table = Table(device);
  if (table != nullptr && table->DestroyQueryPool != nullptr) {
    for (VkQueryPool pool : queries->queryPools_) table->DestroyQueryPool(device, pool, nullptr);
  }
  delete queries;
}

// The lock is released on return, so the pointer is good only until OnDeviceDestroyed, or a
// repeated OnDeviceCreated for the same handle, deletes the instance. Null means the device has no
// instance.
TglQueries* TglQueries::GetQueries(VkDevice device) {
  TGLLayerLock layerLock;
  auto& instances = Instances();
  auto it = instances.find(device);
  return it == instances.end() ? nullptr : it->second;
}

TglQueries::TglQueries(VkDevice device, const PhysicalDeviceCaps& caps)
    : device_(device), timestampPeriod_(caps.timestampPeriod), timestampValidBits_(caps.timestampValidBits) {}

const TglQueries::DataPerCommandBuffer* TglQueries::Find(VkCommandBuffer commandBuffer) const {
  auto it = commandBuffers_.find(commandBuffer);
  return it == commandBuffers_.end() ? nullptr : &it->second;
}

// Adds one pool's worth of queries to the back of the free list. On failure the list is unchanged,
// and callers must cope with having too few.
bool TglQueries::AllocateQueries() {
  const VkLayerDispatchTable* table = Table(device_);
  if (table == nullptr || table->CreateQueryPool == nullptr) return false;
  VkQueryPoolCreateInfo info = VkInfo<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  info.queryCount = queriesPerPool_;
  VkQueryPool pool = VK_NULL_HANDLE;
  const VkResult result = table->CreateQueryPool(device_, &info, nullptr, &pool);
  if (result != VK_SUCCESS) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to create query pool, result %d", result);
    return false;
  }
  queryPools_.push_back(pool);
  // Each entry carries its own pool, since a begin and end pair may straddle two pools. If the
  // clock query was taken from a pool of 16, 15 remain: seven pairs and one single, which is then
  // paired with the first query of the next pool.
  for (uint32_t i = 0; i < queriesPerPool_; ++i) freeQueries_.push_back(Query{pool, i});
  return true;
}

void TglQueries::TrackPrimaryCommandBuffers(uint32_t count, const VkCommandBuffer* buffers, VkCommandPool pool) {
  if (buffers == nullptr) return;
  TGLLayerLock layerLock;
  for (uint32_t i = 0; i < count; ++i) {
    auto known = commandBuffers_.find(buffers[i]);
    // A handle already tracked keeps its two queries and only changes pool. Taking a new pair here
    // would lose the old one from the free list. Clearing written stops results of the earlier
    // recording from being reported for it.
    if (known != commandBuffers_.end()) {
      known->second.pool = pool;
      known->second.written = false;
      continue;
    }
    if (freeQueries_.size() < 2) AllocateQueries();
    // Gives up on this buffer and the ones after it; those already handled stay tracked. The other
    // methods ignore a buffer they cannot find, so an untracked one simply has no times.
    if (freeQueries_.size() < 2) return;
    DataPerCommandBuffer data;
    data.begin = freeQueries_.front();
    freeQueries_.pop_front();
    data.end = freeQueries_.front();
    freeQueries_.pop_front();
    data.pool = pool;
    commandBuffers_[buffers[i]] = data;
  }
}

void TglQueries::WriteTimestamp(VkCommandBuffer commandBuffer, const Query& query,
                                VkPipelineStageFlagBits stage) const {
  const VkLayerDispatchTable* table = Table(device_);
  if (table == nullptr || table->CmdResetQueryPool == nullptr || table->CmdWriteTimestamp == nullptr) return;
  // A query has to be reset before it is written again. As the reset is recorded into the buffer,
  // it happens on every execution, and a resubmitted buffer clears its old result before writing
  // the new one.
  table->CmdResetQueryPool(commandBuffer, query.pool, query.index, 1);
  table->CmdWriteTimestamp(commandBuffer, stage, query.pool, query.index);
}

void TglQueries::OnBeginCommandBuffer(VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo* pBeginInfo) {
  TGLLayerLock layerLock;
  auto it = commandBuffers_.find(commandBuffer);
  if (it == commandBuffers_.end()) return;
  DataPerCommandBuffer& data = it->second;
  // A queue family without timestamp bits may not be given timestamp writes at all.
  data.skip = (pBeginInfo != nullptr && (pBeginInfo->flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) != 0) ||
              timestampValidBits_ == 0;
  // Stays false until OnEndCommandBuffer has recorded the second timestamp, so a buffer that is
  // being recorded again cannot report the times of its previous recording.
  data.written = false;
  // An early pipeline stage is used here and ALL_COMMANDS at the end: the first timestamp need not
  // wait for earlier work to finish entirely, while the last one waits for all of the buffer's
  // commands.
  if (!data.skip) WriteTimestamp(commandBuffer, data.begin, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
}

void TglQueries::OnEndCommandBuffer(VkCommandBuffer commandBuffer) {
  TGLLayerLock layerLock;
  auto it = commandBuffers_.find(commandBuffer);
  if (it == commandBuffers_.end() || it->second.skip) return;
  WriteTimestamp(commandBuffer, it->second.end, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  it->second.written = true;
}

bool TglQueries::ReadTicks(const Query& query, uint64_t* ticks) const {
  const VkLayerDispatchTable* table = Table(device_);
  if (table == nullptr || table->GetQueryPoolResults == nullptr) return false;
  // Value and availability, without waiting: a query that is never written must not block the layer.
  uint64_t result[2] = {0, 0};
  // With the availability flag the driver stores two 64-bit words per query, the ticks and then a
  // nonzero word if they are valid. That is why the buffer and the stride are both 16 bytes.
  const VkResult status =
      table->GetQueryPoolResults(device_, query.pool, query.index, 1, sizeof(result), result, sizeof(result),
                                 VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
  if (status != VK_SUCCESS || result[1] == 0) return false;
  *ticks = result[0];
  return true;
}

// The outputs are zeroed first and set only after both reads succeed, so a caller sees either two
// times or two zeros, never one of each. It must run before the buffer is recorded or submitted
// again, as either can replace the results.
void TglQueries::OnCommandBufferCompleted(VkCommandBuffer commandBuffer, uint64_t* begin, uint64_t* end) {
  *begin = 0;
  *end = 0;
  TGLLayerLock layerLock;
  auto it = commandBuffers_.find(commandBuffer);
  if (it == commandBuffers_.end() || it->second.skip || !it->second.written) return;
  uint64_t beginTicks = 0;
  uint64_t endTicks = 0;
  if (!ReadTicks(it->second.begin, &beginTicks) || !ReadTicks(it->second.end, &endTicks)) return;
  *begin = clockOffset_ + TicksToNanos(timestampPeriod_, beginTicks);
  *end = clockOffset_ + TicksToNanos(timestampPeriod_, endTicks);
}

void TglQueries::ForgetCommandBuffers(uint32_t count, const VkCommandBuffer* buffers) {
  if (buffers == nullptr) return;
  TGLLayerLock layerLock;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = commandBuffers_.find(buffers[i]);
    if (it == commandBuffers_.end()) continue;
    // The pair goes to the back while new pairs come from the front, so just-returned queries are
    // reused last.
    freeQueries_.push_back(it->second.begin);
    freeQueries_.push_back(it->second.end);
    commandBuffers_.erase(it);
  }
}

// Destroying a command pool frees its buffers without a call for each, so they are found by the
// pool remembered when they were tracked.
void TglQueries::ForgetCommandPool(VkCommandPool pool) {
  TGLLayerLock layerLock;
  for (auto it = commandBuffers_.begin(); it != commandBuffers_.end();) {
    if (it->second.pool != pool) {
      ++it;
      continue;
    }
    freeQueries_.push_back(it->second.begin);
    freeQueries_.push_back(it->second.end);
    it = commandBuffers_.erase(it);
  }
}

// Needs a single query, so it allocates only when the list is empty, unlike tracking, which needs
// two. The query is kept for the life of the instance and never goes back to the list.
bool TglQueries::TakeClockQuery() {
  if (hasClockQuery_) return true;
  if (freeQueries_.empty() && !AllocateQueries()) return false;
  clockQuery_ = freeQueries_.front();
  freeQueries_.pop_front();
  hasClockQuery_ = true;
  return true;
}

// True means nothing is outstanding, either because there was nothing to reap or because it has
// just been destroyed.
bool TglQueries::ReapUnfinishedSync(bool force) {
  if (unfinishedSync_.fence == VK_NULL_HANDLE) return true;
  const VkLayerDispatchTable* t = Table(device_);
  if (t == nullptr || t->GetFenceStatus == nullptr || t->DestroyFence == nullptr || t->DestroyCommandPool == nullptr) {
    return false;
  }
  if (!force && t->GetFenceStatus(device_, unfinishedSync_.fence) != VK_SUCCESS) return false;
  t->DestroyFence(device_, unfinishedSync_.fence, nullptr);
  // Destroying the pool also frees the command buffer allocated from it, so the buffer needs no
  // record of its own.
  t->DestroyCommandPool(device_, unfinishedSync_.commandPool, nullptr);
  unfinishedSync_ = UnfinishedSync{};
  return true;
}

// Submits one timestamp, waits for it and compares it with the CPU time read straight after the
// wait. Each failure path leaves clockOffset_ at its previous value.
void TglQueries::SynchronizeClocks() {
  const VkLayerDispatchTable* t = Table(device_);
  // Everything is checked up front, so that no step can find, after objects exist, that the
  // function to destroy them is absent.
  if (t == nullptr || !t->CreateCommandPool || !t->AllocateCommandBuffers || !t->DestroyCommandPool ||
      !t->BeginCommandBuffer || !t->EndCommandBuffer || !t->CreateFence || !t->DestroyFence ||
      !t->GetDeviceQueue || !t->QueueWaitIdle || !t->QueueSubmit || !t->WaitForFences ||
      !t->GetQueryPoolResults || !t->GetFenceStatus) {
    return;
  }
  {
    TGLLayerLock layerLock;
    // Its timestamp may still be written: the query cannot be used again yet, and the queue may hang.
    if (!ReapUnfinishedSync(false)) {
      __android_log_print(ANDROID_LOG_WARN, kTag,
                          "Clocks of device %p not synchronised: the previous synchronisation has not completed",
                          static_cast<void*>(device_));
      return;
    }
  }
  VkCommandPoolCreateInfo poolInfo = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  if (t->CreateCommandPool(device_, &poolInfo, nullptr, &commandPool) != VK_SUCCESS) return;
  VkCommandBufferAllocateInfo allocateInfo = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  allocateInfo.commandPool = commandPool;
  allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocateInfo.commandBufferCount = 1;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  // Both handles made or fetched here, this buffer and the queue below, come from down-calls, so
  // they are given the loader's data before they are used.
  if (t->AllocateCommandBuffers(device_, &allocateInfo, &buffer) == VK_SUCCESS &&
      TglShimEntry::SetDeviceLoaderData(device_, buffer) == VK_SUCCESS) {
    // Held until the result is stored, because the clock query, the offset and unfinishedSync_ are
    // shared state. The queue locks below are taken inside it, the device's first.
    TGLLayerLock layerLock;
    if (TakeClockQuery()) {
      const Query query = clockQuery_;
      VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
      VkFenceCreateInfo fenceInfo = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
      VkQueue queue = VK_NULL_HANDLE;
      t->GetDeviceQueue(device_, 0, 0, &queue);
      bool recorded = t->BeginCommandBuffer(buffer, &begin) == VK_SUCCESS;
      if (recorded) {
        WriteTimestamp(buffer, query, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        recorded = t->EndCommandBuffer(buffer) == VK_SUCCESS;
      }
      if (recorded && queue != VK_NULL_HANDLE && TglShimEntry::SetDeviceLoaderData(device_, queue) == VK_SUCCESS &&
          t->CreateFence(device_, &fenceInfo, nullptr, &fence) == VK_SUCCESS) {
        VkSubmitInfo submit = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &buffer;
        VkResult result;
        uint64_t micros = 0;
        {
          // Only this queue is idled (the application's other queues are not ours to touch), so that
          // the timestamp is written as soon as the submission arrives.
          std::lock_guard<std::mutex> deviceLock(TglShimEntry::DeviceQueuesLock(device_));
          std::lock_guard<std::mutex> queueLock(TglShimEntry::QueueLock(queue));
          // Earlier work on the queue would otherwise delay the timestamp and could use up the
          // wait's time limit.
          t->QueueWaitIdle(queue);
          result = t->QueueSubmit(queue, 1, &submit, fence);
          // A failed submission never signals its fence.
          if (result == VK_SUCCESS) result = t->WaitForFences(device_, 1, &fence, VK_TRUE, kClockSyncWaitNanos);
          // Read while the queue is still locked and right after the wait, as any delay between
          // the GPU's write and this reading ends up in the offset.
          micros = TimeOfDayMicros();
        }
        uint64_t ticks = 0;
        if (result == VK_TIMEOUT) {
          __android_log_print(ANDROID_LOG_WARN, kTag,
                              "Clocks of device %p not synchronised: the GPU did not complete the timestamp within 1 s",
                              static_cast<void*>(device_));
          // Still pending: its fence and buffer may not be destroyed yet.
          unfinishedSync_ = UnfinishedSync{fence, commandPool};
          // Skips the cleanup at the end of the function, since the fence and pool now belong to
          // unfinishedSync_ and ReapUnfinishedSync destroys them.
          return;
        }
        if (result == VK_SUCCESS && ReadTicks(query, &ticks)) {
          // If the CPU reads 5 microseconds (5000 ns) and the ticks make 2000 ns, the offset is
          // 3000, and a later timestamp of 2600 ns is reported as 5600. If the GPU clock is ahead,
          // the subtraction wraps and the later unsigned addition wraps back: 5000 - 9000, then +
          // 9500, gives 5500.
          clockOffset_ = micros * 1000 - TicksToNanos(timestampPeriod_, ticks);
        }
      }
    }
  }
  // Reached on success and on every failure after the pool was created; the fence is null if the
  // code never got as far as creating it.
  if (fence != VK_NULL_HANDLE) t->DestroyFence(device_, fence, nullptr);
  t->DestroyCommandPool(device_, commandPool, nullptr);
}
