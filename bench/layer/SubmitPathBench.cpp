// What the layer adds to the queue calls an application makes every frame, outside a capture and with
// the GPU scope off: vkQueueSubmit (with and without a render-stages tracing session outstanding),
// vkQueueWaitIdle and vkQueuePresentKHR, against a next layer that does nothing. Each thread uses a
// queue of its own, as an application's submitting threads do, so a lock shared by all queues shows as
// the eight-thread figure growing beyond the one-thread one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"

namespace {

constexpr int kQueues = 8;

int g_deviceKey = 0;
struct Dispatchable {
  void* key;
};
Dispatchable g_device{&g_deviceKey};
Dispatchable g_queues[kQueues] = {{&g_deviceKey}, {&g_deviceKey}, {&g_deviceKey}, {&g_deviceKey},
                                  {&g_deviceKey}, {&g_deviceKey}, {&g_deviceKey}, {&g_deviceKey}};

VkDevice Device() { return reinterpret_cast<VkDevice>(&g_device); }

std::atomic<uint64_t> g_calls{0};

VKAPI_ATTR VkResult VKAPI_CALL NextQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL NextQueueWaitIdle(VkQueue) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL NextQueuePresentKHR(VkQueue, const VkPresentInfoKHR*) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL NextGetDeviceQueue(VkDevice, uint32_t, uint32_t index, VkQueue* pQueue) {
  *pQueue = reinterpret_cast<VkQueue>(&g_queues[index % kQueues]);
}

template <typename Fn>
PFN_vkVoidFunction Fn_(Fn fn) {
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL NextGetDeviceProcAddr(VkDevice, const char* name) {
  if (strcmp(name, "vkQueueSubmit") == 0) return Fn_(&NextQueueSubmit);
  if (strcmp(name, "vkQueueWaitIdle") == 0) return Fn_(&NextQueueWaitIdle);
  if (strcmp(name, "vkQueuePresentKHR") == 0) return Fn_(&NextQueuePresentKHR);
  if (strcmp(name, "vkGetDeviceQueue") == 0) return Fn_(&NextGetDeviceQueue);
  return nullptr;
}

// A registered device whose queues the layer has seen through vkGetDeviceQueue, as after start-up.
void Setup() {
  static const bool done = [] {
    initDeviceTable(Device(), &NextGetDeviceProcAddr, g_trvDeviceTableMap);
    TGLStateCache::GetCache()->RegisterDevice(Device());
    for (uint32_t i = 0; i < kQueues; ++i) {
      VkQueue queue = VK_NULL_HANDLE;
      TglShimEntryGen::trvGetDeviceQueue(Device(), 0, i, &queue);
    }
    return true;
  }();
  (void)done;
}

VkQueue QueueOf(const benchmark::State& state) {
  return reinterpret_cast<VkQueue>(&g_queues[state.thread_index() % kQueues]);
}

// Argument: whether a render-stages tracing session is outstanding (the submit is then asked whether
// to be streamed; with no capture and the GPU scope off it is not).
void BM_QueueSubmit(benchmark::State& state) {
  Setup();
  if (state.thread_index() == 0) {
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(state.range(0) != 0 ? 1 : 0);
  }
  const VkQueue queue = QueueOf(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(TglShimEntryGen::trvQueueSubmit(queue, 0, nullptr, VK_NULL_HANDLE));
  }
  if (state.thread_index() == 0) GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(0);
}
BENCHMARK(BM_QueueSubmit)->ArgName("session")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

void BM_QueueWaitIdle(benchmark::State& state) {
  Setup();
  const VkQueue queue = QueueOf(state);
  for (auto _ : state) benchmark::DoNotOptimize(TglShimEntryGen::trvQueueWaitIdle(queue));
}
BENCHMARK(BM_QueueWaitIdle)->Threads(1)->Threads(8)->UseRealTime();

// The frame boundary after every present takes the layer lock by design; without a client it does
// nothing else.
void BM_QueuePresent(benchmark::State& state) {
  Setup();
  const VkQueue queue = QueueOf(state);
  VkPresentInfoKHR present{};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  for (auto _ : state) benchmark::DoNotOptimize(TglShimEntryGen::trvQueuePresentKHR(queue, &present));
}
BENCHMARK(BM_QueuePresent)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
