// The layer library exports both C interfaces of the counter library, and they work through it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tools/tavo/src/api/TavoApi.h"

namespace {

TEST(TavoExports, LayerExportsBothInterfaces) {
  void* layer = dlopen(LUMAGRID_LAYER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(layer, nullptr) << dlerror();
  EXPECT_NE(dlsym(layer, "tavo_Create"), nullptr);
  EXPECT_NE(dlsym(layer, "tavo_ListAvailableMetrics"), nullptr);
  auto init = reinterpret_cast<decltype(&metricsapi_init)>(dlsym(layer, "metricsapi_init"));
  auto destroy = reinterpret_cast<decltype(&metricsapi_destroy)>(dlsym(layer, "metricsapi_destroy"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(destroy, nullptr);

  // Not a look-alike: the exported calculator answers.
  void* handle = nullptr;
  uint32_t version = 0;
  ASSERT_EQ(init("Corvane (TM) 640", &version, 600000000, TAVOModeKERNEL, &handle), 0);
  EXPECT_EQ(version, 5u);
  EXPECT_NE(handle, nullptr);
  destroy(handle);
}

}  // namespace
