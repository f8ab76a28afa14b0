// Clock synchronisation against a fake next layer that counts the objects it makes and destroys and
// decides how the synchronisation's fence wait ends: one query serves every synchronisation, and a
// wait that times out leaves the clocks as they were and destroys nothing still in use.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "platform/android/LogCapture.h"
#include "tests/layer/FakeNextLayer.h"

namespace {

// Stands in for a Vulkan driver: free functions with Vulkan signatures count their calls in a
// FakeDevice and return the results a test has set there. The ClockSync fixture registers them by
// name with a FakeNextLayer, builds the device table from it and obtains the TglQueries object
// under test. Each test then sets waitResult and fenceStatus, calls SynchronizeClocks and reads
// the counters. The functions reach the FakeDevice through g_fake, so SetUp must point it at the
// fixture's own before any of them runs.
struct FakeDevice {
  int queryPoolsMade = 0;
  int queryPoolsDestroyed = 0;
  int commandPoolsMade = 0;
  int commandPoolsDestroyed = 0;
  int fencesMade = 0;
  int fencesDestroyed = 0;
  int submits = 0;
  // In nanoseconds, the unit of vkWaitForFences, so one second is 1,000,000,000.
  uint64_t lastTimeout = 0;
  // What the wait straight after a submit returns. VK_TIMEOUT plays a GPU that has not finished in
  // time.
  VkResult waitResult = VK_SUCCESS;
  // What a later poll of the fence returns. It is separate from waitResult, so a test can let new
  // waits succeed while an old fence is still pending.
  VkResult fenceStatus = VK_SUCCESS;
  FakeDispatchable* commandBuffer = nullptr;
  FakeDispatchable* queue = nullptr;
};
// A global because Vulkan entry points are plain function pointers with no user-data argument to
// carry the fixture.
FakeDevice* g_fake = nullptr;

// Non-dispatchable Vulkan handles are pointers on 64-bit targets and uint64_t on 32-bit ones;
// reinterpret_cast from uint64_t compiles for both. The results are mere numbers and must not be
// dereferenced.
template <typename Handle>
Handle H(uint64_t value) {
  return reinterpret_cast<Handle>(value);
}

// The count is raised before it is added, so the first pool is 0x101 and no handle is null.
// Command pools start at 0x201 and fences at 0x301, which keeps the three kinds apart.
VKAPI_ATTR VkResult VKAPI_CALL CreateQueryPool(VkDevice, const VkQueryPoolCreateInfo*, const VkAllocationCallbacks*,
                                               VkQueryPool* out) {
  *out = H<VkQueryPool>(0x100 + ++g_fake->queryPoolsMade);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL DestroyQueryPool(VkDevice, VkQueryPool, const VkAllocationCallbacks*) {
  ++g_fake->queryPoolsDestroyed;
}
VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*,
                                                 VkCommandPool* out) {
  *out = H<VkCommandPool>(0x200 + ++g_fake->commandPoolsMade);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL DestroyCommandPool(VkDevice, VkCommandPool, const VkAllocationCallbacks*) {
  ++g_fake->commandPoolsDestroyed;
}
// Every allocation yields the fixture's one command buffer. It has to be a real object, not a
// number from H, because it is a dispatchable handle, through which a layer finds its dispatch
// table.
VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice, const VkCommandBufferAllocateInfo*,
                                                      VkCommandBuffer* out) {
  *out = g_fake->commandBuffer->As<VkCommandBuffer>();
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer, const VkCommandBufferBeginInfo*) {
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL EndCommandBuffer(VkCommandBuffer) { return VK_SUCCESS; }
// Recording has no effect: the timestamp comes ready-made from GetQueryPoolResults, whatever was
// recorded or submitted.
VKAPI_ATTR void VKAPI_CALL CmdResetQueryPool(VkCommandBuffer, VkQueryPool, uint32_t, uint32_t) {}
VKAPI_ATTR void VKAPI_CALL CmdWriteTimestamp(VkCommandBuffer, VkPipelineStageFlagBits, VkQueryPool, uint32_t) {}
VKAPI_ATTR VkResult VKAPI_CALL CreateFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*,
                                           VkFence* out) {
  *out = H<VkFence>(0x300 + ++g_fake->fencesMade);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL DestroyFence(VkDevice, VkFence, const VkAllocationCallbacks*) { ++g_fake->fencesDestroyed; }
VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice, uint32_t, uint32_t, VkQueue* out) {
  *out = g_fake->queue->As<VkQueue>();
}
VKAPI_ATTR VkResult VKAPI_CALL QueueWaitIdle(VkQueue) { return VK_SUCCESS; }
VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  ++g_fake->submits;
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL WaitForFences(VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t timeout) {
  g_fake->lastTimeout = timeout;
  return g_fake->waitResult;
}
VKAPI_ATTR VkResult VKAPI_CALL GetFenceStatus(VkDevice, VkFence) { return g_fake->fenceStatus; }
// A written timestamp of 1,000 ticks: value and availability.
VKAPI_ATTR VkResult VKAPI_CALL GetQueryPoolResults(VkDevice, VkQueryPool, uint32_t, uint32_t, size_t size, void* data,
                                                   VkDeviceSize, VkQueryResultFlags) {
  // Without room for both words, as when a caller asks for the value alone, the second store would
  // write past the caller's buffer.
  if (size < 2 * sizeof(uint64_t)) return VK_ERROR_VALIDATION_FAILED_EXT;
  static_cast<uint64_t*>(data)[0] = 1000;
  static_cast<uint64_t*>(data)[1] = 1;
  return VK_SUCCESS;
}

// The cast drops the signature, so the compiler no longer checks a fake against its entry point.
// Each fake must match its PFN type exactly, calling convention included.
template <typename Fn>
PFN_vkVoidFunction Fn_(Fn fn) {
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

class ClockSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Filled before initDeviceTable, which is handed the lookup function that serves these names.
    next_.functions = {
        {"vkCreateQueryPool", Fn_(&CreateQueryPool)},       {"vkDestroyQueryPool", Fn_(&DestroyQueryPool)},
        {"vkCreateCommandPool", Fn_(&CreateCommandPool)},   {"vkDestroyCommandPool", Fn_(&DestroyCommandPool)},
        {"vkAllocateCommandBuffers", Fn_(&AllocateCommandBuffers)},
        {"vkBeginCommandBuffer", Fn_(&BeginCommandBuffer)}, {"vkEndCommandBuffer", Fn_(&EndCommandBuffer)},
        {"vkCmdResetQueryPool", Fn_(&CmdResetQueryPool)},   {"vkCmdWriteTimestamp", Fn_(&CmdWriteTimestamp)},
        {"vkCreateFence", Fn_(&CreateFence)},               {"vkDestroyFence", Fn_(&DestroyFence)},
        {"vkGetDeviceQueue", Fn_(&GetDeviceQueue)},         {"vkQueueWaitIdle", Fn_(&QueueWaitIdle)},
        {"vkQueueSubmit", Fn_(&QueueSubmit)},               {"vkWaitForFences", Fn_(&WaitForFences)},
        {"vkGetFenceStatus", Fn_(&GetFenceStatus)},         {"vkGetQueryPoolResults", Fn_(&GetQueryPoolResults)},
    };
    fake_.commandBuffer = &commandBuffer_;
    fake_.queue = &queue_;
    g_fake = &fake_;
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use queries_
    // without a null check.
    ASSERT_NE(initDeviceTable(Device(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap), nullptr);
    TglQueries::OnDeviceCreated(VK_NULL_HANDLE, Device());
    queries_ = TglQueries::GetQueries(Device());
    ASSERT_NE(queries_, nullptr);
  }
  // Runs after every test, including those that have already destroyed the device themselves, so a
  // second call for the same device has to do nothing.
  void TearDown() override { TglQueries::OnDeviceDestroyed(Device()); }

  VkDevice Device() { return device_.As<VkDevice>(); }

  // Declared first because the three dispatchable objects below take its address. Sharing it ties
  // the device, its queue and its command buffer to the same next layer.
  FakeNextLayer next_;
  FakeDispatchable device_{&next_};
  FakeDispatchable commandBuffer_{&next_};
  FakeDispatchable queue_{&next_};
  FakeDevice fake_;
  TglQueries* queries_ = nullptr;
};

// Every capture start synchronises again; the query pools do not grow with them.
TEST_F(ClockSync, EverySynchronisationUsesTheSameQuery) {
  for (int i = 0; i < 3; ++i) {
    queries_->SynchronizeClocks();
    // An offset of 0 means not synchronised, which is what the time-out test expects to read.
    EXPECT_NE(queries_->GetClockOffset(), 0u);
    EXPECT_EQ(queries_->GetQueryPoolCount(), 1u) << "synchronisation " << i;
    EXPECT_EQ(queries_->GetFreeQueryCount(), TglQueries::kQueriesPerPool - 1) << "one query is the clocks'";
  }
  EXPECT_EQ(fake_.submits, 3);
  // Equal counts show that a synchronisation which ends in time leaves no fence behind; the next
  // line checks the same for command pools.
  EXPECT_EQ(fake_.fencesDestroyed, fake_.fencesMade);
  EXPECT_EQ(fake_.commandPoolsDestroyed, fake_.commandPoolsMade);
  // Called here, ahead of TearDown, so that the pool count can still be checked. The fixture's
  // queries_ is not used after this.
  TglQueries::OnDeviceDestroyed(Device());
  EXPECT_EQ(fake_.queryPoolsDestroyed, 1) << "the device's one pool goes with it";
}

// The wait is bounded. On time-out the clocks stay unsynchronised, with one log line, and the fence and
// command buffer still in use are kept; later synchronisations are skipped until that fence has
// signalled, then it and its pool are destroyed and the clocks are synchronised again.
TEST_F(ClockSync, AWaitThatTimesOutLeavesTheClocksAndKeepsWhatIsStillInUse) {
  lumagrid::platform::LogCapture log;
  fake_.waitResult = VK_TIMEOUT;
  queries_->SynchronizeClocks();
  EXPECT_GT(fake_.lastTimeout, 0u);
  EXPECT_LE(fake_.lastTimeout, uint64_t{1000000000}) << "at most a second under the layer lock";
  EXPECT_EQ(queries_->GetClockOffset(), 0u);
  EXPECT_EQ(log.CountContaining("not synchronised"), 1u);
  EXPECT_EQ(fake_.fencesDestroyed, 0);
  EXPECT_EQ(fake_.commandPoolsDestroyed, 0);

  // New waits would now succeed, so only the pending fence can hold the next synchronisation back.
  // The submit count staying at 1 shows that it did.
  fake_.waitResult = VK_SUCCESS;
  fake_.fenceStatus = VK_NOT_READY;
  queries_->SynchronizeClocks();
  EXPECT_EQ(fake_.submits, 1) << "the query may still be written: not used again";
  EXPECT_EQ(queries_->GetClockOffset(), 0u);
  // The skipped attempt logs as well, and the capture counts from the start of the test: one line
  // for the time-out and one for the skip.
  EXPECT_EQ(log.CountContaining("not synchronised"), 2u);
  EXPECT_EQ(fake_.fencesDestroyed, 0);

  fake_.fenceStatus = VK_SUCCESS;
  queries_->SynchronizeClocks();
  EXPECT_EQ(fake_.submits, 2);
  EXPECT_NE(queries_->GetClockOffset(), 0u);
  // Two of each: the fence and command pool kept since the time-out, and the pair made for this
  // synchronisation. The query pool is not replaced, so its count stays at 1.
  EXPECT_EQ(fake_.fencesDestroyed, 2);
  EXPECT_EQ(fake_.commandPoolsDestroyed, 2);
  EXPECT_EQ(queries_->GetQueryPoolCount(), 1u);
}

// A device destroyed while a synchronisation is unfinished takes its objects with it.
TEST_F(ClockSync, AnUnfinishedSynchronisationGoesWithItsDevice) {
  fake_.waitResult = VK_TIMEOUT;
  fake_.fenceStatus = VK_NOT_READY;
  queries_->SynchronizeClocks();
  EXPECT_EQ(fake_.fencesDestroyed, 0);
  // The fence still reports VK_NOT_READY, yet its objects are destroyed. Vulkan requires an
  // application to have no work active on a device it destroys, so there is nothing left to wait
  // for.
  TglQueries::OnDeviceDestroyed(Device());
  EXPECT_EQ(fake_.fencesDestroyed, 1);
  EXPECT_EQ(fake_.commandPoolsDestroyed, 1);
  EXPECT_EQ(fake_.queryPoolsDestroyed, 1);
}

}  // namespace
