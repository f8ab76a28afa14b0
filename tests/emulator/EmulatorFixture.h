// The emulator alone on the real loader and lavapipe (validation below it), with the driver table
// fetched as the layer fetches it.
#pragma once

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "tests/emulator/MiniScene.h"

namespace lumagrid::emulator::test {

inline constexpr const char* kEmulatorLayer = "VK_LAYER_LUMAGRID_driver_emulator";

inline uint64_t RealtimeMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

template <typename F>
F Fetch(PFN_trvGetProcAddressVLMR gpa, uint32_t id) {
  return reinterpret_cast<F>(gpa(id));
}

// The emulator under the given settings, with the driver table filled as the layer fills it.
class EmulatorTest : public ::testing::Test {
 public:
  // Unless a test provokes violations on purpose, any violation ends the test's process.
  void Start(const char* ids = "scope+clock", const char* version = nullptr, bool abortOnViolation = true) {
    setenv("LUMAGRID_EMULATOR_IDS", ids, 1);
    setenv("LUMAGRID_EMULATOR_ABORT", abortOnViolation ? "1" : "0", 1);
    if (version) setenv("LUMAGRID_EMULATOR_STREAM_VERSION", version, 1);
    // Validation below the emulator checks the commands and submissions the emulator adds.
    ASSERT_TRUE(scene_.Create({kEmulatorLayer, "VK_LAYER_KHRONOS_validation"})) << scene_.error();
    // The loader's own vkGetInstanceProcAddr has no trampoline for a name it does not know; a layer
    // above reaches the emulator through the link's next get-proc-address, which is this export.
    void* library = dlopen(LUMAGRID_TEST_LAYER_PATH "/libVkLayer_lumagrid_driver_emulator.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << "the loader did not load the emulator";
    auto next = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "DriverEmulatorGetInstanceProcAddr"));
    dlclose(library);
    ASSERT_NE(next, nullptr);
    gpa_ = reinterpret_cast<PFN_trvGetProcAddressVLMR>(next(scene_.instance, kTrvGetProcAddressName));
    ASSERT_NE(gpa_, nullptr);
    configure_ = Fetch<PFN_tglGpuScopeConfigure>(gpa_, kTglDriverGpuScopeConfigure);
    create_ = Fetch<PFN_tglGpuScopeCreateMonitors>(gpa_, kTglDriverGpuScopeCreateMonitors);
    destroy_ = Fetch<PFN_tglGpuScopeDestroyMonitors>(gpa_, kTglDriverGpuScopeDestroyMonitors);
    beginCmd_ = Fetch<PFN_tglGpuScopeBeginCmdMonitor>(gpa_, kTglDriverGpuScopeBeginCmdMonitor);
    endCmd_ = Fetch<PFN_tglGpuScopeEndCmdMonitor>(gpa_, kTglDriverGpuScopeEndCmdMonitor);
    beginQueue_ = Fetch<PFN_tglGpuScopeBeginQueueMonitor>(gpa_, kTglDriverGpuScopeBeginQueueMonitor);
    endQueue_ = Fetch<PFN_tglGpuScopeEndQueueMonitor>(gpa_, kTglDriverGpuScopeEndQueueMonitor);
    getData_ = Fetch<PFN_tglGpuScopeGetMonitorData>(gpa_, kTglDriverGpuScopeGetMonitorData);
  }

  void Configure(uint32_t mode) {
    const uint32_t groups[] = {0, 27}, countables[] = {0, 0};
    configure_(scene_.device, mode, 2, groups, countables);
  }

  TglGpuScopeMonitor NewMonitor() {
    TglGpuScopeMonitor m = nullptr;
    create_(scene_.device, 1, &m);
    monitors_.push_back(m);
    return m;
  }

  // A primary buffer recorded with one pass, with a monitor around it as the layer places one.
  VkCommandBuffer RecordMonitored(TglGpuScopeMonitor m, uint32_t draws = 3, bool pass2 = false) {
    VkCommandBuffer cb = scene_.Allocate();
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cb, &begin);
    beginCmd_(cb, m);
    scene_.RecordPass(cb, draws, pass2);
    endCmd_(cb, m);
    vkEndCommandBuffer(cb);
    return cb;
  }

  std::vector<uint8_t> Read(TglGpuScopeMonitor m) {
    size_t size = 0;
    getData_(m, &size, nullptr);
    std::vector<uint8_t> bytes(size);
    if (size) getData_(m, &size, bytes.data());
    return bytes;
  }

  void SubmitAndWait(VkCommandBuffer cb, VkFence fence) {
    ASSERT_EQ(scene_.Submit(cb, fence), VK_SUCCESS);
    ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  }

  void TearDown() override {
    if (scene_.device) {
      vkDeviceWaitIdle(scene_.device);
      for (TglGpuScopeMonitor m : monitors_) destroy_(scene_.device, 1, &m);
    }
    EXPECT_EQ(scene_.validationMessages(), 0u);
  }

  MiniScene scene_;
  PFN_trvGetProcAddressVLMR gpa_ = nullptr;
  PFN_tglGpuScopeConfigure configure_ = nullptr;
  PFN_tglGpuScopeCreateMonitors create_ = nullptr;
  PFN_tglGpuScopeDestroyMonitors destroy_ = nullptr;
  PFN_tglGpuScopeBeginCmdMonitor beginCmd_ = nullptr;
  PFN_tglGpuScopeEndCmdMonitor endCmd_ = nullptr;
  PFN_tglGpuScopeBeginQueueMonitor beginQueue_ = nullptr;
  PFN_tglGpuScopeEndQueueMonitor endQueue_ = nullptr;
  PFN_tglGpuScopeGetMonitorData getData_ = nullptr;
  std::vector<TglGpuScopeMonitor> monitors_;
};

}  // namespace lumagrid::emulator::test
