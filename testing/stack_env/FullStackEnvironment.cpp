#include "testing/stack_env/FullStackEnvironment.h"

#include <stdlib.h>

#include <string>

namespace lumagrid::testing {
namespace {

void AppendOptions(const char* name, const std::string& options) {
  const char* current = getenv(name);
  setenv(name, (std::string(current != nullptr ? current : "") + options).c_str(), 1);
}

}  // namespace

void SetFullStackEnvironment(const char* emulatorIds) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  setenv("NODEVICE_SELECT", "1", 1);
  setenv("VK_LAYER_PATH", LUMAGRID_STACK_LAYER_DIR ":/usr/share/vulkan/explicit_layer.d", 1);
  setenv("VK_INSTANCE_LAYERS",
         "VkRenderStagesProducer:VK_LAYER_LUMAGRID_driver_emulator:VK_LAYER_KHRONOS_validation", 1);
  setenv("LUMAGRID_EMULATOR_IDS", emulatorIds, 1);
  setenv("LUMAGRID_EMULATOR_ABORT", "1", 1);
  // The CPU driver stays loaded to the end, so that the leak checker can tell its own leaks (and the
  // thread checker its own races) from ours; preloaded, the address checker must accept it first.
  setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", 1);
  AppendOptions("ASAN_OPTIONS", ":verify_asan_link_order=0");
  setenv("LSAN_OPTIONS", "suppressions=" LUMAGRID_STACK_LEAK_SUPPRESSIONS, 1);
  AppendOptions("TSAN_OPTIONS", ":suppressions=" LUMAGRID_STACK_RACE_SUPPRESSIONS);
}

}  // namespace lumagrid::testing
