// The loader-facing enumerate functions: one layer, no extensions, the usual count-and-copy rules.
#include <gtest/gtest.h>

#include <cstring>

#include "core/plugins/gputgl/shim/LoaderFace.h"

namespace {

TEST(Enumerate, LayerIdentity) {
  EXPECT_STREQ(kTrvLayerIdentity.layerName, "VkRenderStagesProducer");
  EXPECT_STREQ(kTrvLayerIdentity.description, "Render Stages Producer");
  // 0x00400000 is 1 << 22, which is version 1.0.0 in Vulkan's encoding.
  EXPECT_EQ(kTrvLayerIdentity.specVersion, 0x00400000u);
  EXPECT_EQ(kTrvLayerIdentity.implementationVersion, 8192u);
}

// One call of an enumerate function: what the caller passes in, then the count, result and copying
// expected from it.
struct LayerCase {
  uint32_t count;      // the caller's count going in
  bool withArray;
  uint32_t countOut;
  VkResult result;
  bool copied;
};

// With one layer to report, a count of 7 without an array becomes 1. Room for 0 gives
// VK_INCOMPLETE and leaves the count at 0; room for 4 copies one record and lowers the count to 1.
TEST(Enumerate, LayerPropertiesOfInstanceAndDevice) {
  const LayerCase cases[] = {
      {7, false, 1, VK_SUCCESS, false},
      {0, true, 0, VK_INCOMPLETE, false},
      {1, true, 1, VK_SUCCESS, true},
      {4, true, 1, VK_SUCCESS, true},
  };
  for (bool device : {false, true}) {
    for (const LayerCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "device " << device << ", count " << c.count << ", array " << c.withArray);
      VkLayerProperties out[4];
      // A pattern the functions would not write, so that bytes left alone can be recognised
      // afterwards.
      memset(out, 0xAB, sizeof(out));
      uint32_t count = c.count;
      VkLayerProperties* array = c.withArray ? out : nullptr;
      const VkResult result = device ? vkEnumerateDeviceLayerProperties(VK_NULL_HANDLE, &count, array)
                                     : vkEnumerateInstanceLayerProperties(&count, array);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(count, c.countOut);
      if (c.copied) {
        EXPECT_EQ(memcmp(&out[0], &kTrvLayerIdentity, sizeof(VkLayerProperties)), 0);
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&out[1])[0], 0xAB) << "only one record is written";
      } else {
        // Neither the count query nor the call without room may touch the array.
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(out)[0], 0xAB);
      }
    }
  }
}

TEST(Enumerate, NoExtensionsWhateverLayerIsNamed) {
  // No name, the layer's own name and the name of another layer must all give the same answer.
  for (const char* layer : {static_cast<const char*>(nullptr), "VkRenderStagesProducer", "VK_LAYER_KHRONOS_validation"}) {
    SCOPED_TRACE(layer ? layer : "(null)");
    for (bool withArray : {false, true}) {
      VkExtensionProperties out[2];
      // Starts above zero, so that the check below proves the count was written; it is set again
      // before the second call for the same reason.
      uint32_t count = 2;
      EXPECT_EQ(vkEnumerateInstanceExtensionProperties(layer, &count, withArray ? out : nullptr), VK_SUCCESS);
      EXPECT_EQ(count, 0u);
      count = 2;
      EXPECT_EQ(vkEnumerateDeviceExtensionProperties(VK_NULL_HANDLE, layer, &count, withArray ? out : nullptr),
                VK_SUCCESS);
      EXPECT_EQ(count, 0u);
    }
  }
}

TEST(Enumerate, CopyOutOfSeveralRecords) {
  VkExtensionProperties mine[3] = {{"A", 1}, {"B", 2}, {"C", 3}};
  VkExtensionProperties out[3] = {};
  uint32_t count = 2;
  // Room for two of three records: two are copied, the count stays 2 and the third entry keeps its
  // zero.
  EXPECT_EQ(util_GetExtensionProperties(3, mine, &count, out), VK_INCOMPLETE);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(out[1].extensionName, "B");
  EXPECT_EQ(out[2].specVersion, 0u);
  // More room than records: all three are copied and the count drops from 5 to 3.
  count = 5;
  EXPECT_EQ(util_GetExtensionProperties(3, mine, &count, out), VK_SUCCESS);
  EXPECT_EQ(count, 3u);
  // Without a count there is neither a capacity to read nor a place for the answer, so the call
  // fails.
  EXPECT_EQ(util_GetExtensionProperties(3, mine, nullptr, out), VK_ERROR_INITIALIZATION_FAILED);
}

}  // namespace
