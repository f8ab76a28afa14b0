// Command-buffer GPU times from timestamp queries, for drivers that offer queue clock control: a
// timestamp is written when recording of a tracked primary buffer begins and one when it ends, and the
// ticks are turned into nanoseconds of the CPU's time-of-day clock with an offset measured by
// SynchronizeClocks. One instance per device.
//
// Everything here is guarded by the layer lock; the static operations and the two that the fence-pool
// thread and the state cache call take it themselves (it is recursive).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <vulkan/vulkan.h>

class TglQueries {
 public:
  struct PhysicalDeviceCaps {
    uint32_t timestampValidBits = 0;  // of queue family 0
    float timestampPeriod = 0.0f;     // nanoseconds per tick
  };
  struct Query {
    VkQueryPool pool = VK_NULL_HANDLE;
    uint32_t index = 0;
  };
  struct DataPerCommandBuffer {
    Query begin;
    Query end;
    bool skip = false;        // begun as a render-pass continuation: no timestamps
    bool written = false;     // both timestamps were recorded since the last begin
    VkCommandPool pool = VK_NULL_HANDLE;
  };

  static constexpr uint32_t kQueriesPerPool = 16;

  static void ReadPhysicalDeviceProperties(VkPhysicalDevice physicalDevice);
  static void OnDeviceCreated(VkPhysicalDevice physicalDevice, VkDevice device);
  // Destroys the device's query pools (the device may only be destroyed without them) and its instance.
  static void OnDeviceDestroyed(VkDevice device);
  static TglQueries* GetQueries(VkDevice device);

  // ticks x period in 32-bit floating point, truncated to an unsigned 64-bit value: the conversion the
  // reported times have always used (coarse for large tick counts).
  static uint64_t TicksToNanos(float period, uint64_t ticks);

  void TrackPrimaryCommandBuffers(uint32_t count, const VkCommandBuffer* buffers,
                                  VkCommandPool pool = VK_NULL_HANDLE);
  void OnBeginCommandBuffer(VkCommandBuffer commandBuffer, const VkCommandBufferBeginInfo* pBeginInfo);
  void OnEndCommandBuffer(VkCommandBuffer commandBuffer);
  // Both times in nanoseconds of the CPU clock; 0 for a buffer without two written timestamps.
  void OnCommandBufferCompleted(VkCommandBuffer commandBuffer, uint64_t* begin, uint64_t* end);
  void ForgetCommandBuffers(uint32_t count, const VkCommandBuffer* buffers);
  // The buffers of a destroyed pool give their queries back.
  void ForgetCommandPool(VkCommandPool pool);
  // Re-measures the GPU-to-CPU clock offset with a one-timestamp submission on queue 0 of family 0,
  // always on the same query. A submission that does not complete within a second leaves the clocks
  // as they were; until it completes, later calls leave them too (its fence and command pool are
  // destroyed once it has).
  void SynchronizeClocks();

  uint64_t GetClockOffset() const { return clockOffset_; }
  size_t GetFreeQueryCount() const { return freeQueries_.size(); }
  size_t GetQueryPoolCount() const { return queryPools_.size(); }
  const DataPerCommandBuffer* Find(VkCommandBuffer commandBuffer) const;

 private:
  TglQueries(VkDevice device, const PhysicalDeviceCaps& caps);
  ~TglQueries() = default;
  TglQueries(const TglQueries&) = delete;
  TglQueries& operator=(const TglQueries&) = delete;

  // A clock synchronisation whose submission had not completed when its wait ended.
  struct UnfinishedSync {
    VkFence fence = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
  };

  bool AllocateQueries();
  // The query clock synchronisation writes, taken off the free list on first use; false without one.
  bool TakeClockQuery();
  // Destroys an unfinished synchronisation's objects once its fence has signalled (or, with `force`, at
  // device destruction); false while it is still pending.
  bool ReapUnfinishedSync(bool force);
  void WriteTimestamp(VkCommandBuffer commandBuffer, const Query& query, VkPipelineStageFlagBits stage) const;
  // False when the query holds no available result (never written, or not yet).
  bool ReadTicks(const Query& query, uint64_t* ticks) const;

  const uint32_t queriesPerPool_ = kQueriesPerPool;
  const VkDevice device_;
  const float timestampPeriod_;
  const uint32_t timestampValidBits_;
  uint64_t clockOffset_ = 0;
  Query clockQuery_;
  bool hasClockQuery_ = false;
  UnfinishedSync unfinishedSync_;
  std::vector<VkQueryPool> queryPools_;
  std::deque<Query> freeQueries_;
  std::map<VkCommandBuffer, DataPerCommandBuffer> commandBuffers_;
};
