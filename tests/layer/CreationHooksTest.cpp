// Instance and device creation through the loader's link records, against a fake next layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/CreationHooks.h"
#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/ProfilerStartup.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "tests/layer/FakeNextLayer.h"

namespace {

int g_createdKey = 0;
// The fake next layer returns this one object both as instance and as device. Its first word
// points at g_createdKey, the key under which the dispatch tables are filed; instance and device
// do not collide because they have separate maps.
FakeDispatchable g_created{&g_createdKey};
const void* g_linkSeenByNext = nullptr;
VkResult g_createResult = VK_SUCCESS;
// Lives as long as the process and is not reset by SetUp, like the other globals here. A test that
// expects 0 therefore needs a process in which no earlier test got a creation call through.
int g_creates = 0;

VKAPI_ATTR VkResult VKAPI_CALL NextCreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks*,
                                                  VkInstance* pInstance) {
  ++g_creates;
  // Reads the link record at the moment of the call. The shim must have moved it on to the link
  // below by then, or the next layer would find the shim's own link again.
  g_linkSeenByNext = get_chain_info(info, VK_LAYER_LINK_INFO)->u.pLayerInfo;
  // The handle is written on success only, so after a failure the caller's variable keeps its
  // VK_NULL_HANDLE.
  if (g_createResult == VK_SUCCESS) *pInstance = g_created.As<VkInstance>();
  return g_createResult;
}

VKAPI_ATTR VkResult VKAPI_CALL NextCreateDevice(VkPhysicalDevice, const VkDeviceCreateInfo* info,
                                                const VkAllocationCallbacks*, VkDevice* pDevice) {
  ++g_creates;
  g_linkSeenByNext = get_chain_info(info, VK_LAYER_LINK_INFO)->u.pLayerInfo;
  if (g_createResult == VK_SUCCESS) *pDevice = g_created.As<VkDevice>();
  return g_createResult;
}

// The driver's profiling entry point, as a driver that offers none of its functions answers; start-up
// asks it for every id at the first instance.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL NoDriverFunction(uint32_t) { return nullptr; }

// The last object handed to the loader's callback. It stays null as long as the shim does not use
// the callback, which is how the test without a callback record tells the two paths apart.
void* g_loaderDataObject = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL SetLoaderData(VkDevice, void* object) {
  g_loaderDataObject = object;
  return VK_SUCCESS;
}

// What the loader puts in front of a layer: its link (and the next link after it) in a chain record.
class Creation : public ::testing::Test {
 protected:
  // Wires up the two creation chains. The device chain is info, callback record, link record; both
  // records have the same sType, so the shim has to tell them apart by their function field.
  void SetUp() override {
    next_.functions["vkCreateInstance"] = reinterpret_cast<PFN_vkVoidFunction>(&NextCreateInstance);
    next_.functions["vkCreateDevice"] = reinterpret_cast<PFN_vkVoidFunction>(&NextCreateDevice);
    // Start-up calls what it gets for this name. Without an installed function the fake would
    // answer with the address of a name string, which cannot be called.
    next_.functions["trvGetProcAddressVLMR"] = reinterpret_cast<PFN_vkVoidFunction>(&NoDriverFunction);
    instanceLink_.pNext = &belowInstanceLink_;
    instanceLink_.pfnNextGetInstanceProcAddr = &FakeNextLayer::GetInstanceProcAddr;
    instanceRecord_.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
    instanceRecord_.function = VK_LAYER_LINK_INFO;
    instanceRecord_.u.pLayerInfo = &instanceLink_;
    instanceInfo_.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo_.pNext = &instanceRecord_;

    deviceLink_.pNext = &belowDeviceLink_;
    deviceLink_.pfnNextGetInstanceProcAddr = &FakeNextLayer::GetInstanceProcAddr;
    deviceLink_.pfnNextGetDeviceProcAddr = &FakeNextLayer::GetDeviceProcAddr;
    deviceRecord_.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
    deviceRecord_.function = VK_LAYER_LINK_INFO;
    deviceRecord_.u.pLayerInfo = &deviceLink_;
    callbackRecord_.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
    callbackRecord_.pNext = &deviceRecord_;
    callbackRecord_.function = VK_LOADER_DATA_CALLBACK;
    callbackRecord_.u.pfnSetDeviceLoaderData = &SetLoaderData;
    deviceInfo_.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo_.pNext = &callbackRecord_;
  }

  // Its constructor makes it the current next layer, and the static get-proc-address functions
  // answer from that one, so it has to live as long as the shim may look names up.
  FakeNextLayer next_;
  // Left empty on purpose: the tests compare its address with the link the next layer saw and do
  // not read its contents.
  VkLayerInstanceLink belowInstanceLink_{};
  VkLayerInstanceLink instanceLink_{};
  VkLayerInstanceCreateInfo instanceRecord_{};
  VkInstanceCreateInfo instanceInfo_{};
  VkLayerDeviceLink belowDeviceLink_{};
  VkLayerDeviceLink deviceLink_{};
  VkLayerDeviceCreateInfo deviceRecord_{};
  VkLayerDeviceCreateInfo callbackRecord_{};
  VkDeviceCreateInfo deviceInfo_{};
};

TEST_F(Creation, InstanceChainsDownBuildsItsTableAndStartsTheProfilerOnce) {
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_SUCCESS);
  // The handle comes back as the next layer made it, not wrapped, so its dispatch pointer can
  // serve as the table key.
  EXPECT_EQ(instance, g_created.As<VkInstance>());
  EXPECT_EQ(g_linkSeenByNext, &belowInstanceLink_) << "the next layer must find its own link";
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, instance);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetInstanceProcAddr, &FakeNextLayer::GetInstanceProcAddr);
  EXPECT_TRUE(g_layerInitialized.load());
  EXPECT_EQ(reinterpret_cast<PFN_vkVoidFunction>(GetProfilerInitInfo().getProcAddress),
            reinterpret_cast<PFN_vkVoidFunction>(&NoDriverFunction));
  EXPECT_EQ(GetProfilerInitInfo().version, 2u);

  // A second instance gets its own table; start-up has already run.
  instanceRecord_.u.pLayerInfo = &instanceLink_;
  // Drops the lookups of the first creation, so that the count below covers the second one alone.
  next_.asked.clear();
  ASSERT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_SUCCESS);
  // Both creations return the same handle and so the same key. A different address shows that the
  // table was replaced and not refilled in place.
  EXPECT_NE(get_dispatch_table(g_trvInstanceTableMap, instance), table);
  // Start-up would ask the next layer for this name, so no request for it means that start-up did
  // not run again.
  EXPECT_EQ(std::count(next_.asked.begin(), next_.asked.end(), "trvGetProcAddressVLMR"), 0);
}

// Covers the two ways in which the chain can end: no link record at all, and a link whose next
// layer does not know vkCreateInstance. In both cases the shim reports its own error and start-up
// does not run.
TEST_F(Creation, InstanceWithoutAWayDownFailsToInitialise) {
  VkInstance instance = VK_NULL_HANDLE;
  instanceInfo_.pNext = nullptr;  // no link record
  EXPECT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED);
  instanceInfo_.pNext = &instanceRecord_;
  next_.missing.insert("vkCreateInstance");
  EXPECT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_EQ(g_creates, 0);
  EXPECT_FALSE(g_layerInitialized.load());
}

TEST_F(Creation, FailedCreationIsReturnedUnchangedAndBuildsNoTable) {
  // Differs from VK_ERROR_INITIALIZATION_FAILED, the shim's own error, so the checks can tell a
  // result passed through from one the shim made up.
  g_createResult = VK_ERROR_INCOMPATIBLE_DRIVER;
  VkInstance instance = VK_NULL_HANDLE;
  EXPECT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_ERROR_INCOMPATIBLE_DRIVER);
  VkDevice device = VK_NULL_HANDLE;
  // A null physical device is enough, because the way down comes from the link record and the fake
  // ignores the handle.
  EXPECT_EQ(TglShimEntryGen::trvCreateDevice(VK_NULL_HANDLE, &deviceInfo_, nullptr, &device),
            VK_ERROR_INCOMPATIBLE_DRIVER);
  // The failed calls wrote no handle, so the lookup uses the object a successful call would have
  // returned; a table built by mistake would be filed under its key.
  EXPECT_EQ(get_dispatch_table(g_trvInstanceTableMap, g_created.As<VkInstance>()), nullptr);
  EXPECT_EQ(get_dispatch_table(g_trvDeviceTableMap, g_created.As<VkDevice>()), nullptr);
  EXPECT_FALSE(g_layerInitialized.load());
}

TEST_F(Creation, DeviceChainsDownBuildsItsTableAndKeepsTheLoaderDataCallback) {
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(TglShimEntryGen::trvCreateDevice(VK_NULL_HANDLE, &deviceInfo_, nullptr, &device), VK_SUCCESS);
  EXPECT_EQ(g_linkSeenByNext, &belowDeviceLink_);
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, device);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetDeviceProcAddr, &FakeNextLayer::GetDeviceProcAddr);

  // An object the layer makes itself starts without a dispatch pointer. The callback from the
  // creation chain is expected to receive exactly this object.
  FakeDispatchable ownQueue{nullptr};
  EXPECT_EQ(TglShimEntry::SetDeviceLoaderData(device, &ownQueue), VK_SUCCESS);
  EXPECT_EQ(g_loaderDataObject, &ownQueue);
}

TEST_F(Creation, DeviceOfALoaderWithoutCallbackGetsTheDispatchPointerCopied) {
  // Skips the callback record and starts the chain at the link record.
  deviceInfo_.pNext = &deviceRecord_;
  VkDevice device = VK_NULL_HANDLE;
  ASSERT_EQ(TglShimEntryGen::trvCreateDevice(VK_NULL_HANDLE, &deviceInfo_, nullptr, &device), VK_SUCCESS);
  FakeDispatchable ownQueue{nullptr};
  EXPECT_EQ(TglShimEntry::SetDeviceLoaderData(device, &ownQueue), VK_SUCCESS);
  // With no callback to call, the shim copies the first word of the device into the object, so the
  // queue then finds the same table as its device.
  EXPECT_EQ(ownQueue.dispatch, &g_createdKey);
  EXPECT_EQ(g_loaderDataObject, nullptr);
}

TEST_F(Creation, DeviceWithoutANextCreateFailsWithItsLogLine) {
  // Must exist before the first call, since both failures below are expected among its records.
  lumagrid::platform::LogCapture log;
  next_.missing.insert("vkCreateDevice");
  VkDevice device = VK_NULL_HANDLE;
  EXPECT_EQ(TglShimEntryGen::trvCreateDevice(VK_NULL_HANDLE, &deviceInfo_, nullptr, &device),
            VK_ERROR_INITIALIZATION_FAILED);
  // Takes away the link record as well. The first failure came from a missing name, this one from
  // a missing chain; both must give the same result and the same log line.
  deviceInfo_.pNext = nullptr;
  EXPECT_EQ(TglShimEntryGen::trvCreateDevice(VK_NULL_HANDLE, &deviceInfo_, nullptr, &device),
            VK_ERROR_INITIALIZATION_FAILED);
  const auto records = log.Records();
  // Exactly one line per failed call; stopping here also keeps the loop from passing on an empty
  // list.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(r.tag, "TRV.VulkanShim");
    EXPECT_EQ(r.text, "Failed to get VkCreateDevice handle from the layer chain below, Initialization failed.");
  }
  EXPECT_EQ(g_creates, 0);
}

// --- the renderer string from vkEnumeratePhysicalDevices --------------------------------------------

int g_physicalDeviceKeys[2];
// Two devices with different keys, so that the test can tell which of them was asked for its
// properties.
FakeDispatchable g_physicalDevices[2] = {{&g_physicalDeviceKeys[0]}, {&g_physicalDeviceKeys[1]}};
std::vector<VkPhysicalDevice> g_propertiesAskedFor;

// A null array makes this a count query, which sets only the count. Otherwise it writes as many
// handles as the caller has room for, at most two, and then reports two.
VKAPI_ATTR VkResult VKAPI_CALL NextEnumeratePhysicalDevices(VkInstance, uint32_t* pCount, VkPhysicalDevice* pDevices) {
  if (pDevices != nullptr) {
    for (uint32_t i = 0; i < *pCount && i < 2; ++i) pDevices[i] = g_physicalDevices[i].As<VkPhysicalDevice>();
  }
  *pCount = 2;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL NextGetPhysicalDeviceProperties(VkPhysicalDevice device, VkPhysicalDeviceProperties* p) {
  g_propertiesAskedFor.push_back(device);
  *p = VkPhysicalDeviceProperties{};
  // The name carries the number of the query, not of the device: the first query gives "GPU 1" and
  // a second would give "GPU 2".
  snprintf(p->deviceName, sizeof(p->deviceName), "GPU %zu", g_propertiesAskedFor.size());
}

std::string Renderer() {
  char renderer[256];
  TGLStateCache::GetCache()->GetRenderString(renderer, sizeof(renderer));
  return renderer;
}

TEST_F(Creation, RendererStringIsTheFirstPhysicalDevicesNameOnceDevicesAreListed) {
  // Installed before the instance is created, because the instance table takes its function
  // pointers at that moment.
  next_.functions["vkEnumeratePhysicalDevices"] = reinterpret_cast<PFN_vkVoidFunction>(&NextEnumeratePhysicalDevices);
  next_.functions["vkGetPhysicalDeviceProperties"] =
      reinterpret_cast<PFN_vkVoidFunction>(&NextGetPhysicalDeviceProperties);
  VkInstance instance = VK_NULL_HANDLE;
  ASSERT_EQ(TglShimEntryGen::trvCreateInstance(&instanceInfo_, nullptr, &instance), VK_SUCCESS);
  // Kept for comparison, so that the test need not know what the cache holds before devices are
  // listed.
  const std::string before = Renderer();

  uint32_t count = 0;
  ASSERT_EQ(TglShimEntryGen::trvEnumeratePhysicalDevices(instance, &count, nullptr), VK_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(g_propertiesAskedFor.empty()) << "a count query reads no properties";
  EXPECT_EQ(Renderer(), before);

  VkPhysicalDevice devices[2] = {};
  // The count of 2 from the query before goes in as the capacity of the array.
  ASSERT_EQ(TglShimEntryGen::trvEnumeratePhysicalDevices(instance, &count, devices), VK_SUCCESS);
  // Two devices are listed but one is asked: the renderer string needs the first device only.
  ASSERT_EQ(g_propertiesAskedFor.size(), 1u);
  EXPECT_EQ(g_propertiesAskedFor[0], g_physicalDevices[0].As<VkPhysicalDevice>());
  EXPECT_EQ(Renderer(), "GPU 1");
}

}  // namespace
