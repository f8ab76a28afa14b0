// What a wrapper adds to an application's call outside a capture: the call index, the dispatch-table
// lookup under the maps' lock and two time-of-day reads, against the next layer's function called
// directly. Threads share one device, as an application's recording threads do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"

namespace {

std::atomic<uint64_t> g_draws{0};
VKAPI_ATTR void VKAPI_CALL NextCmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {
  g_draws.fetch_add(1, std::memory_order_relaxed);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL NextGetDeviceProcAddr(VkDevice, const char* name) {
  return strcmp(name, "vkCmdDraw") == 0 ? reinterpret_cast<PFN_vkVoidFunction>(&NextCmdDraw) : nullptr;
}

int g_deviceKey = 0;
struct Dispatchable {
  void* key;
};
Dispatchable g_device{&g_deviceKey};
Dispatchable g_commandBuffer{&g_deviceKey};

void Setup() {
  static const bool done = [] {
    initDeviceTable(reinterpret_cast<VkDevice>(&g_device), &NextGetDeviceProcAddr, g_trvDeviceTableMap);
    return true;
  }();
  (void)done;
}

void BM_DirectCall(benchmark::State& state) {
  volatile PFN_vkCmdDraw draw = &NextCmdDraw;
  for (auto _ : state) draw(reinterpret_cast<VkCommandBuffer>(&g_commandBuffer), 3, 1, 0, 0);
}
BENCHMARK(BM_DirectCall)->Threads(1)->Threads(8);

void BM_WrapperCall(benchmark::State& state) {
  Setup();
  for (auto _ : state) TglShimEntryGen::trvCmdDraw(reinterpret_cast<VkCommandBuffer>(&g_commandBuffer), 3, 1, 0, 0);
}
BENCHMARK(BM_WrapperCall)->Threads(1)->Threads(8);

// Runs only when the application fetches pointers, never on the call path.
void BM_DeviceLevelNameLookup(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TglShimEntryGen::trvGetDeviceProcAddr(reinterpret_cast<VkDevice>(&g_device), "vkCmdDraw"));
  }
}
BENCHMARK(BM_DeviceLevelNameLookup);

}  // namespace

BENCHMARK_MAIN();
