// The sample program under our layer with the emulator below it and the validation layer below both,
// on lavapipe, for every emulator setting: it must succeed with nothing reported by validation or by the
// emulator's contract checks.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

class EmulatorStackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EmulatorStackTest, SampleRunsCleanUnderBothLayersAndValidation) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  setenv("VK_LAYER_PATH", LUMAGRID_TEST_LAYER_PATH ":/usr/share/vulkan/explicit_layer.d", 1);
  setenv("VK_INSTANCE_LAYERS", "VkRenderStagesProducer:VK_LAYER_LUMAGRID_driver_emulator:VK_LAYER_KHRONOS_validation", 1);
  setenv("LUMAGRID_EMULATOR_IDS", GetParam(), 1);
  setenv("LUMAGRID_EMULATOR_ABORT", "1", 1);
  // The driver leaks a few allocations of its own; preloaded, it stays loaded at exit, so that
  // LeakSanitizer can tell them apart from ours (and the sanitizer accepts the extra library first).
  setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
  setenv("LSAN_OPTIONS", "suppressions=" LUMAGRID_TEST_LEAK_SUPPRESSIONS, 1);

  FILE* out = popen(LUMAGRID_TEST_SAMPLE " 4 2>&1", "r");
  ASSERT_NE(out, nullptr);
  std::string log;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) log.append(buffer, n);
  int status = pclose(out);

  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_EQ(log.find("Validation"), std::string::npos) << log;
  EXPECT_EQ(log.find("contract violation"), std::string::npos) << log;
  EXPECT_NE(log.find("GPU-scope chunks handed out"), std::string::npos) << "the emulator was not loaded\n" << log;
  EXPECT_NE(log.find("D/DriverEmulator: trvGetProcAddressVLMR looked up"), std::string::npos)
      << "our layer did not reach the profiling entry point through the chain\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Settings, EmulatorStackTest, ::testing::Values("none", "scope", "scope+clock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '+' ? '_' : c;
                           return name;
                         });

}  // namespace
