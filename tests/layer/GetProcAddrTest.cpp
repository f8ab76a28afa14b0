// The two get-proc-address functions and the wrappers they hand out, against a recording next layer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/LoaderFace.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "tests/layer/ExpectedNames.h"
#include "tests/layer/FakeNextLayer.h"

namespace {

// Takes the array by reference so that its length is deduced; a pointer to the entries would not
// compile here.
template <size_t N>
std::vector<std::string> Names(const TglInterceptedEntryPoint (&entries)[N]) {
  std::vector<std::string> names;
  for (const TglInterceptedEntryPoint& e : entries) names.push_back(e.name);
  return names;
}

template <typename Expected>
std::vector<std::string> Strings(const Expected& expected) {
  return std::vector<std::string>(expected.begin(), expected.end());
}

// Comparing the lists as vectors fixes the order of the entries as well as their names.
TEST(InterceptedEntryPoints, BothListsNameExactlyTheLayersEntryPoints) {
  EXPECT_EQ(Names(TglShimEntryGen::kInstanceLevelEntryPoints),
            Strings(kExpectedInstanceLevelNames));
  EXPECT_EQ(Names(TglShimEntryGen::kDeviceLevelEntryPoints),
            Strings(kExpectedDeviceLevelNames));
  // A set keeps each address once, so its size is the number of different wrappers over both
  // lists.
  std::set<PFN_vkVoidFunction> wrappers;
  for (const auto& e : TglShimEntryGen::kInstanceLevelEntryPoints) wrappers.insert(e.wrapper);
  for (const auto& e : TglShimEntryGen::kDeviceLevelEntryPoints) wrappers.insert(e.wrapper);
  EXPECT_EQ(wrappers.size(), 189u) << "every intercepted entry point has a wrapper of its own";
  // A null wrapper would count as one more member of the set, so it is ruled out separately.
  EXPECT_EQ(wrappers.count(nullptr), 0u);
}

// A name and who should answer for it: the layer's own wrapper, the next layer's function, or
// nobody.
struct LookupCase {
  const char* name;
  enum { kOwnWrapper, kNextLayers, kNull } expected;
};

// The fixture: one instance and one device whose tables come from the recording next layer.
class GetProcAddr : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the tables are built, since their slots are filled at that moment. The made-up
    // name has to be listed too, because the fake otherwise invents an address for whatever it is
    // asked.
    next_.missing = {"vkCmdDrawIndirectCountAMD", "vkNotAnEntryPoint"};
    initInstanceTable(instance_.As<VkInstance>(), &FakeNextLayer::GetInstanceProcAddr, g_trvInstanceTableMap);
    initDeviceTable(device_.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
    // Building the tables asked for many names; the tests want to see only the lookups they cause
    // themselves.
    next_.asked.clear();
  }

  PFN_vkVoidFunction Instance(VkInstance instance, const char* name) {
    return VkRenderStagesProducerGetInstanceProcAddr(instance, name);
  }
  PFN_vkVoidFunction Device(VkDevice device, const char* name) {
    return VkRenderStagesProducerGetDeviceProcAddr(device, name);
  }

  // Compares one answer with the expected source. The wrapper passed in matters for kOwnWrapper
  // alone, so a case may expect null even though a wrapper exists.
  void Check(const LookupCase& c, PFN_vkVoidFunction got, PFN_vkVoidFunction ownWrapper) {
    SCOPED_TRACE(c.name);
    switch (c.expected) {
      case LookupCase::kOwnWrapper:
        // Without this, a name for which both the lookup and the wrapper search return null would
        // pass.
        EXPECT_NE(got, nullptr);
        EXPECT_EQ(got, ownWrapper);
        break;
      case LookupCase::kNextLayers:
        // The fake gives the same address for the same name each time, so asking again here yields
        // the value handed out earlier.
        EXPECT_EQ(got, next_.AddressOf(c.name));
        break;
      case LookupCase::kNull:
        EXPECT_EQ(got, nullptr);
        break;
    }
  }

  FakeNextLayer next_;
  int instanceKey_ = 0;
  int deviceKey_ = 0;
  // Instance and device have keys of their own. Other handles made with one of these keys, such as
  // a command buffer with deviceKey_, find the same table.
  FakeDispatchable instance_{&instanceKey_};
  FakeDispatchable device_{&deviceKey_};
};

TEST_F(GetProcAddr, InstanceLevelLookup) {
  const LookupCase cases[] = {
      {"vkGetInstanceProcAddr", LookupCase::kOwnWrapper},
      {"vkCreateDevice", LookupCase::kOwnWrapper},
      {"vkGetPhysicalDeviceSparseImageFormatProperties", LookupCase::kOwnWrapper},
      // Intercepted only at device level: passed down here.
      {"vkDestroyInstance", LookupCase::kNextLayers},
      {"vkGetPhysicalDeviceFeatures2KHR", LookupCase::kNextLayers},
      {"vkCreateDebugReportCallbackEXT", LookupCase::kNextLayers},
      {"vkNotAnEntryPoint", LookupCase::kNull},
  };
  for (const LookupCase& c : cases) {
    Check(c, Instance(instance_.As<VkInstance>(), c.name), TglShimEntryGen::FindInstanceLevelWrapper(c.name));
  }
  // The loop takes its expected wrapper from the shim's own search, so this pins one name to the
  // actual function.
  EXPECT_EQ(Instance(instance_.As<VkInstance>(), "vkGetInstanceProcAddr"),
            reinterpret_cast<PFN_vkVoidFunction>(&TglShimEntryGen::trvGetInstanceProcAddr));
}

TEST_F(GetProcAddr, NullInstanceAnswersOnlyTheLayersOwnNamesAndTouchesNoTable) {
  EXPECT_EQ(Instance(VK_NULL_HANDLE, "vkCreateInstance"),
            reinterpret_cast<PFN_vkVoidFunction>(&TglShimEntryGen::trvCreateInstance));
  // The layer does not wrap this global function, and with a null instance there is no next layer
  // to pass the question to.
  EXPECT_EQ(Instance(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"), nullptr);
  EXPECT_EQ(Instance(VK_NULL_HANDLE, "vkDestroyInstance"), nullptr);
  EXPECT_TRUE(next_.asked.empty());
  int otherKey = 0;
  FakeDispatchable unknown{&otherKey};
  // A handle that is not null but has no table ends the same way: the name is not the layer's at
  // this level and cannot be passed down.
  EXPECT_EQ(Instance(unknown.As<VkInstance>(), "vkDestroyInstance"), nullptr);
}

// A wrapper is given out only if the next layer has the function. Otherwise the application would
// take a missing function for one it can call.
TEST_F(GetProcAddr, DeviceLevelLookupHandsOutWrappersOnlyForFunctionsTheNextLayerHas) {
  const LookupCase cases[] = {
      {"vkQueueSubmit", LookupCase::kOwnWrapper},
      {"vkDestroyInstance", LookupCase::kOwnWrapper},
      {"vkCmdDraw", LookupCase::kOwnWrapper},
      {"vkCmdDrawIndirectCountAMD", LookupCase::kNull},  // intercepted, but the device lacks it
      {"vkCmdDebugMarkerBeginEXT", LookupCase::kNextLayers},  // not intercepted
      {"vkNotAnEntryPoint", LookupCase::kNull},
  };
  for (const LookupCase& c : cases) {
    Check(c, Device(device_.As<VkDevice>(), c.name), TglShimEntryGen::FindDeviceLevelWrapper(c.name));
  }
}

TEST_F(GetProcAddr, DeviceLevelLookupAlwaysAnswersItself) {
  const auto self = reinterpret_cast<PFN_vkVoidFunction>(&TglShimEntryGen::trvGetDeviceProcAddr);
  EXPECT_EQ(Device(device_.As<VkDevice>(), "vkGetDeviceProcAddr"), self);
  int otherKey = 0;
  // A device for which no table was built. The lookup still answers its own name, as that needs no
  // table, but cannot answer for vkCmdDraw.
  FakeDispatchable unknown{&otherKey};
  EXPECT_EQ(Device(unknown.As<VkDevice>(), "vkGetDeviceProcAddr"), self);
  EXPECT_EQ(Device(unknown.As<VkDevice>(), "vkCmdDraw"), nullptr);
  EXPECT_EQ(Device(device_.As<VkDevice>(), nullptr), nullptr);
}

// --- the wrappers --------------------------------------------------------------------------------

std::vector<VkDevice> g_waitedDevices;
VKAPI_ATTR VkResult VKAPI_CALL RecordDeviceWaitIdle(VkDevice device) {
  g_waitedDevices.push_back(device);
  return VK_ERROR_DEVICE_LOST;  // passed back unchanged
}

int g_draws = 0;
VKAPI_ATTR void VKAPI_CALL RecordCmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) { ++g_draws; }

TEST_F(GetProcAddr, WrapperTakesOneCallIndexAndCallsTheNextLayer) {
  next_.functions["vkDeviceWaitIdle"] = reinterpret_cast<PFN_vkVoidFunction>(&RecordDeviceWaitIdle);
  // SetUp built the table before this function was installed, so it has to be built again under
  // the same key for the slot to hold it.
  initDeviceTable(device_.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  auto wait = reinterpret_cast<PFN_vkDeviceWaitIdle>(Device(device_.As<VkDevice>(), "vkDeviceWaitIdle"));
  ASSERT_EQ(reinterpret_cast<PFN_vkVoidFunction>(wait),
            reinterpret_cast<PFN_vkVoidFunction>(&TglShimEntryGen::trvDeviceWaitIdle));

  // The counter is shared by the whole process, so the test checks how far it moves and not its
  // value.
  const uint32_t before = g_apiCallCount.load();
  // The fake returns an error here, so a wrapper that made up its own result would be noticed.
  EXPECT_EQ(wait(device_.As<VkDevice>()), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(wait(device_.As<VkDevice>()), VK_ERROR_DEVICE_LOST);
  EXPECT_EQ(g_apiCallCount.load(), before + 2);
  EXPECT_EQ(g_waitedDevices, (std::vector<VkDevice>{device_.As<VkDevice>(), device_.As<VkDevice>()}));
}

// Builds the table while the name is missing, which leaves the slot empty, and only then makes the
// function available.
TEST_F(GetProcAddr, DeviceWrapperLooksAnEmptySlotUpByNameOnEveryCall) {
  next_.missing.insert("vkDeviceWaitIdle");
  initDeviceTable(device_.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  // Found later (an extension enabled after all, a layer that resolves lazily).
  next_.missing.erase("vkDeviceWaitIdle");
  next_.functions["vkDeviceWaitIdle"] = reinterpret_cast<PFN_vkVoidFunction>(&RecordDeviceWaitIdle);
  next_.asked.clear();
  g_waitedDevices.clear();

  TglShimEntryGen::trvDeviceWaitIdle(device_.As<VkDevice>());
  TglShimEntryGen::trvDeviceWaitIdle(device_.As<VkDevice>());
  // Two calls cause two lookups: the function found by the first call is not stored in the slot.
  EXPECT_EQ(next_.asked, (std::vector<std::string>{"vkDeviceWaitIdle", "vkDeviceWaitIdle"}));
  EXPECT_EQ(g_waitedDevices.size(), 2u);
}

// Same setting as for the device wrapper, but a command buffer wrapper does not look the name up.
// It takes its call index and returns.
TEST_F(GetProcAddr, CommandBufferWrapperWithAnEmptySlotCallsNothing) {
  next_.missing.insert("vkCmdDraw");
  initDeviceTable(device_.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  next_.missing.erase("vkCmdDraw");
  next_.functions["vkCmdDraw"] = reinterpret_cast<PFN_vkVoidFunction>(&RecordCmdDraw);
  next_.asked.clear();
  // Carries the device's key, as a command buffer does under the loader, so the wrapper finds the
  // device's table.
  FakeDispatchable commandBuffer{&deviceKey_};

  const uint32_t before = g_apiCallCount.load();
  TglShimEntryGen::trvCmdDraw(commandBuffer.As<VkCommandBuffer>(), 3, 1, 0, 0);
  EXPECT_EQ(g_apiCallCount.load(), before + 1);
  // The next layer could supply the function by now; an empty list shows that the wrapper did not
  // ask.
  EXPECT_TRUE(next_.asked.empty());
  EXPECT_EQ(g_draws, 0);
}

VkQueue g_fetchedQueue = VK_NULL_HANDLE;
// Returns whatever queue the test has placed in g_fetchedQueue, whichever family and index are
// asked for.
VKAPI_ATTR void VKAPI_CALL HandOutQueue(VkDevice, uint32_t, uint32_t, VkQueue* pQueue) { *pQueue = g_fetchedQueue; }
std::vector<VkQueue> g_idleQueues;
VKAPI_ATTR VkResult VKAPI_CALL RecordQueueWaitIdle(VkQueue queue) {
  g_idleQueues.push_back(queue);
  return VK_SUCCESS;
}

// Looking a name up needs a device handle, which a queue does not carry. The shim learns it when
// the application fetches the queue, so the same call fails before the fetch and works after it.
TEST_F(GetProcAddr, QueueWrapperFindsAnEmptySlotThroughTheQueuesDevice) {
  next_.missing.insert("vkQueueWaitIdle");
  // Must be in place before the table is rebuilt, because trvGetDeviceQueue reaches it through its
  // slot.
  next_.functions["vkGetDeviceQueue"] = reinterpret_cast<PFN_vkVoidFunction>(&HandOutQueue);
  initDeviceTable(device_.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  next_.missing.erase("vkQueueWaitIdle");
  next_.functions["vkQueueWaitIdle"] = reinterpret_cast<PFN_vkVoidFunction>(&RecordQueueWaitIdle);
  // The shared key leads the queue to the device's table from the start; what is still unknown
  // before the fetch is the device itself.
  FakeDispatchable queue{&deviceKey_};
  g_fetchedQueue = queue.As<VkQueue>();

  // Before the application fetched it, the queue has no known device and no function to call.
  EXPECT_EQ(TglShimEntryGen::trvQueueWaitIdle(queue.As<VkQueue>()), VK_ERROR_INITIALIZATION_FAILED);
  VkQueue fetched = VK_NULL_HANDLE;
  TglShimEntryGen::trvGetDeviceQueue(device_.As<VkDevice>(), 0, 0, &fetched);
  ASSERT_EQ(fetched, queue.As<VkQueue>());
  next_.asked.clear();
  EXPECT_EQ(TglShimEntryGen::trvQueueWaitIdle(queue.As<VkQueue>()), VK_SUCCESS);
  // One lookup by name for the one call, made after the slot was found empty.
  EXPECT_EQ(next_.asked, std::vector<std::string>{"vkQueueWaitIdle"});
  EXPECT_EQ(g_idleQueues, std::vector<VkQueue>{queue.As<VkQueue>()});
}

// No table is filed under this key. A wrapper with a result reports
// VK_ERROR_INITIALIZATION_FAILED, while those without one simply return.
TEST_F(GetProcAddr, WrappersOfUnknownHandlesFailWithoutCallingThrough) {
  int otherKey = 0;
  FakeDispatchable stranger{&otherKey};
  EXPECT_EQ(TglShimEntryGen::trvDeviceWaitIdle(stranger.As<VkDevice>()), VK_ERROR_INITIALIZATION_FAILED);
  VkPhysicalDeviceProperties properties{};
  TglShimEntryGen::trvGetPhysicalDeviceProperties(stranger.As<VkPhysicalDevice>(), &properties);
  TglShimEntryGen::trvCmdDraw(stranger.As<VkCommandBuffer>(), 3, 1, 0, 0);
  // None of the three calls reached the next layer, not even to ask for a name.
  EXPECT_TRUE(next_.asked.empty());
}

}  // namespace
