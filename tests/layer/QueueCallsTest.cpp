// The queue calls an application makes every frame (submit, wait idle), through the generated wrappers
// against a fake next layer: the queue's device and lock are found from any thread, also while queues
// are being fetched, and a submission that is not streamed waits for no lock the layer holds elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/QueueDevices.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglQueueLocks.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "tests/layer/FakeNextLayer.h"

namespace {

using namespace TglShimEntryGen;

constexpr uint32_t kQueuesPerThread = 40;
constexpr uint32_t kThreads = 8;

std::atomic<uint64_t> g_downCalls{0};
// Each thread's queues are its own: the fake hands out queue `index` of family `family` (the thread).
std::vector<FakeDispatchable>* g_queues = nullptr;

VKAPI_ATTR void VKAPI_CALL FakeGetDeviceQueue(VkDevice, uint32_t family, uint32_t index, VkQueue* pQueue) {
  *pQueue = (*g_queues)[family * kQueuesPerThread + index].As<VkQueue>();
}
VKAPI_ATTR VkResult VKAPI_CALL FakeQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  g_downCalls.fetch_add(1, std::memory_order_relaxed);
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL FakeQueueWaitIdle(VkQueue) {
  g_downCalls.fetch_add(1, std::memory_order_relaxed);
  return VK_SUCCESS;
}

template <typename Fn>
PFN_vkVoidFunction Fn_(Fn fn) {
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

class QueueCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    next_.functions = {{"vkGetDeviceQueue", Fn_(&FakeGetDeviceQueue)},
                       {"vkQueueSubmit", Fn_(&FakeQueueSubmit)},
                       {"vkQueueWaitIdle", Fn_(&FakeQueueWaitIdle)}};
    queues_.assign(kThreads * kQueuesPerThread, FakeDispatchable{&next_});
    g_queues = &queues_;
    ASSERT_NE(initDeviceTable(Device(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap), nullptr);
    TGLStateCache::GetCache()->RegisterDevice(Device());
  }
  void TearDown() override {
    TGLStateCache::GetCache()->UnregisterDevice(Device());
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(0);
  }

  VkDevice Device() { return device_.As<VkDevice>(); }
  VkQueue Fetch(uint32_t family, uint32_t index) {
    VkQueue queue = VK_NULL_HANDLE;
    trvGetDeviceQueue(Device(), family, index, &queue);
    return queue;
  }

  FakeNextLayer next_;
  FakeDispatchable device_{&next_};
  std::vector<FakeDispatchable> queues_;
};

// Threads fetch queues of their own (many more than the first table holds) and use each one at once,
// while the others do the same: every queue is known by its device at once and keeps one lock.
TEST_F(QueueCalls, QueuesFetchedWhileOthersAreUsedAreKnownAtOnceWithALockOfTheirOwn) {
  std::vector<std::thread> threads;
  std::atomic<uint32_t> wrong{0};
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<VkQueue> mine;
      for (uint32_t i = 0; i < kQueuesPerThread; ++i) {
        mine.push_back(Fetch(t, i));
        for (VkQueue queue : mine) {
          if (TglShimEntry::DeviceOfQueue(queue) != Device()) wrong.fetch_add(1);
          if (trvQueueSubmit(queue, 0, nullptr, VK_NULL_HANDLE) != VK_SUCCESS) wrong.fetch_add(1);
          if (trvQueueWaitIdle(queue) != VK_SUCCESS) wrong.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0u);
  EXPECT_EQ(&TglShimEntry::QueueLock(queues_[0].As<VkQueue>()), &TglShimEntry::QueueLock(queues_[0].As<VkQueue>()));
  EXPECT_NE(&TglShimEntry::QueueLock(queues_[0].As<VkQueue>()), &TglShimEntry::QueueLock(queues_[1].As<VkQueue>()));
  EXPECT_NE(&TglShimEntry::QueueLock(queues_[0].As<VkQueue>()), &TglShimEntry::DeviceQueuesLock(Device()));
  EXPECT_EQ(TglShimEntry::DeviceOfQueue(reinterpret_cast<VkQueue>(&wrong)), VK_NULL_HANDLE) << "never fetched";
}

// With a tracing session outstanding, every submission asks whether it is streamed. Outside a capture
// and with no GPU scope applied the answer needs no lock, so a submission never waits while the layer
// lock is held elsewhere (a capture starting, a sender waiting for room on a full queue).
TEST_F(QueueCalls, ASubmissionThatIsNotStreamedWaitsForNoLayerLock) {
  const VkQueue queue = Fetch(0, 0);
  GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(1);
  ASSERT_NE(TGLStateCache::GetCache()->GetConnectionState(), TGLCapturing);
  const uint64_t before = g_downCalls.load();
  std::future<VkResult> submitted;
  {
    TGLLayerLock heldElsewhere;
    submitted = std::async(std::launch::async, [&] { return trvQueueSubmit(queue, 0, nullptr, VK_NULL_HANDLE); });
    EXPECT_EQ(submitted.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  }
  EXPECT_EQ(submitted.get(), VK_SUCCESS);
  EXPECT_EQ(g_downCalls.load(), before + 1);
}

}  // namespace
