// The shared library itself, opened the way the loader opens it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

namespace {

TEST(LayerLibrary, StaysLoadedAfterTheLoaderClosesIt) {
  void* handle = dlopen(LUMAGRID_LAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // Ours, and the one the library took on itself while loading: after both, only no-delete keeps it.
  ASSERT_EQ(dlclose(handle), 0);
  ASSERT_EQ(dlclose(handle), 0);
  // Pointers the layer handed out, and its threads, must outlive the last vkDestroyInstance.
  void* again = dlopen(LUMAGRID_LAYER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(again, nullptr) << "the library was unloaded";
  if (again != nullptr) dlclose(again);
}

TEST(LayerLibrary, ReportsItselfThroughItsExports) {
  void* handle = dlopen(LUMAGRID_LAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
      dlsym(handle, "vkEnumerateInstanceLayerProperties"));
  ASSERT_NE(enumerate, nullptr);
  uint32_t count = 0;
  ASSERT_EQ(enumerate(&count, nullptr), VK_SUCCESS);
  ASSERT_EQ(count, 1u);
  VkLayerProperties layer{};
  ASSERT_EQ(enumerate(&count, &layer), VK_SUCCESS);
  EXPECT_STREQ(layer.layerName, "VkRenderStagesProducer");
  for (const char* name : {"VkRenderStagesProducerGetInstanceProcAddr", "VkRenderStagesProducerGetDeviceProcAddr"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  dlclose(handle);
}

}  // namespace
