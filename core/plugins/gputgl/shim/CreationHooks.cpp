/*
 * Creates the Vulkan instance and device through the next layer down, then records that layer's
 * entry points in the shared dispatch tables for later lookups. Both creation paths read their
 * link record from the create info, advance it, call down, and register nothing if that call
 * fails. Instance creation also starts the profiler while it is not yet initialized, and device
 * creation keeps the loader callback that SetDeviceLoaderData uses afterwards.
 */
#include "core/plugins/gputgl/shim/CreationHooks.h"

#include <cstring>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/LayerStartup.h"
#include "core/plugins/gputgl/shim/LockedMap.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"
#include "platform/android/log.h"

namespace TglShimEntry {
namespace {

constexpr const char* kTag = "TRV.VulkanShim";

// Device -> the loader's set-loader-data callback from its create info. Never destroyed.
LockedMap<VkDevice, PFN_vkSetDeviceLoaderData>& Callbacks() {
  static auto* callbacks = new LockedMap<VkDevice, PFN_vkSetDeviceLoaderData>;
  return *callbacks;
}

void KeepLoaderDataCallback(VkDevice device, const VkDeviceCreateInfo* pCreateInfo) {
  const VkLayerDeviceCreateInfo* record = get_chain_info(pCreateInfo, VK_LOADER_DATA_CALLBACK);
  // A reused device handle must not keep an earlier device's callback.
  if (record != nullptr && record->u.pfnSetDeviceLoaderData != nullptr) {
    Callbacks().Set(device, record->u.pfnSetDeviceLoaderData);
  } else {
    Callbacks().Erase(device);
  }
}

}  // namespace

VkResult SetDeviceLoaderData(VkDevice device, void* object) {
  if (device == VK_NULL_HANDLE || object == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkSetDeviceLoaderData callback = Callbacks().Find(device);
  if (callback != nullptr) return callback(device, object);
  // A loader without the callback expects the device's dispatch pointer copied in.
  void* key = get_dispatch_key(device);
  // A dispatchable handle points at an object whose first pointer-sized word is the loader's
  // dispatch pointer, and only that word is overwritten. The argument must therefore be the handle
  // itself, such as a VkCommandBuffer, not the address of a variable holding it.
  memcpy(object, &key, sizeof(key));
  return VK_SUCCESS;
}

VkResult ReplaceVkCreateInstance(uint32_t, const VkInstanceCreateInfo* pCreateInfo,
                                 const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  VkLayerInstanceCreateInfo* chain = get_chain_info(pCreateInfo, VK_LAYER_LINK_INFO);
  if (chain == nullptr || chain->u.pLayerInfo == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  const PFN_vkGetInstanceProcAddr nextGetInstanceProcAddr = chain->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  if (nextGetInstanceProcAddr == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  // No instance exists yet, so this global command is looked up with a null one.
  auto nextCreateInstance =
      reinterpret_cast<PFN_vkCreateInstance>(nextGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
  if (nextCreateInstance == nullptr) return VK_ERROR_INITIALIZATION_FAILED;

  // The next layer finds its own link record.
  chain->u.pLayerInfo = chain->u.pLayerInfo->pNext;
  const VkResult result = nextCreateInstance(pCreateInfo, pAllocator, pInstance);
  if (result != VK_SUCCESS) return result;

  initInstanceTable(*pInstance, nextGetInstanceProcAddr, g_trvInstanceTableMap);

  if (!g_layerInitialized.load()) {
    TrvInitInfo info{};
    info.version = 2;
    // Resolved against the new instance, hence after the call down. The lookup gives null when
    // nothing below knows the name, and the profiler is still started with that.
    info.getProcAddress =
        reinterpret_cast<PFN_trvGetProcAddressVLMR>(nextGetInstanceProcAddr(*pInstance, kTrvGetProcAddressName));
    // Zero means failure here, unlike VkResult, where zero is VK_SUCCESS.
    if (InitializeProfiler(&info) == 0) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to initialize profiler");
    }
  }
  // A profiler that failed to start never fails the application's instance.
  return VK_SUCCESS;
}

VkResult ReplaceVkCreateDevice(uint32_t, VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                               const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  VkLayerDeviceCreateInfo* chain = get_chain_info(pCreateInfo, VK_LAYER_LINK_INFO);
  PFN_vkGetDeviceProcAddr nextGetDeviceProcAddr = nullptr;
  PFN_vkCreateDevice nextCreateDevice = nullptr;
  if (chain != nullptr && chain->u.pLayerInfo != nullptr &&
      chain->u.pLayerInfo->pfnNextGetInstanceProcAddr != nullptr) {
    nextGetDeviceProcAddr = chain->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    nextCreateDevice = reinterpret_cast<PFN_vkCreateDevice>(
        chain->u.pLayerInfo->pfnNextGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice"));
  }
  // One test covers a missing chain record, an empty link and a failed lookup, so the chain can be
  // dereferenced without checks from here on.
  if (nextCreateDevice == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag,
                        "Failed to get VkCreateDevice handle from the layer chain below, Initialization failed.");
    return VK_ERROR_INITIALIZATION_FAILED;
  }

  // This changes the caller's chain in place, so both function pointers had to be read first.
  // Without the step the next layer would pick up this layer's record instead of its own.
  chain->u.pLayerInfo = chain->u.pLayerInfo->pNext;
  const VkResult result = nextCreateDevice(physicalDevice, pCreateInfo, pAllocator, pDevice);
  if (result == VK_SUCCESS) {
    initDeviceTable(*pDevice, nextGetDeviceProcAddr, g_trvDeviceTableMap);
    KeepLoaderDataCallback(*pDevice, pCreateInfo);
  }
  return result;
}

void PostVkEnumeratePhysicalDevices(bool called, VkInstance instance, uint32_t* pPhysicalDeviceCount,
                                    VkPhysicalDevice* pPhysicalDevices, VkResult result) {
  // A null array is the application's count-only query, which returns no handles to inspect.
  // VK_INCOMPLETE is skipped as well, although it fills part of the array.
  if (!called || result != VK_SUCCESS || pPhysicalDevices == nullptr || pPhysicalDeviceCount == nullptr ||
      *pPhysicalDeviceCount == 0) {
    return;
  }
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, instance);
  if (table == nullptr || table->GetPhysicalDeviceProperties == nullptr) return;
  VkPhysicalDeviceProperties properties{};
  table->GetPhysicalDeviceProperties(pPhysicalDevices[0], &properties);
  // Bounds the string even if the driver filled the whole array. Only the first listed device
  // supplies the name.
  properties.deviceName[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE - 1] = '\0';
  TGLStateCache::GetCache()->SetRenderString(properties.deviceName);
}

}  // namespace TglShimEntry
