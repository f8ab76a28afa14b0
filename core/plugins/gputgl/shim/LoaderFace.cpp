/*
 * Presents the layer to the Vulkan loader: it reports one layer and no extensions, and resolves
 * function names for instances and devices. The exported lookup functions forward to the generated
 * entry points, while the two Replace functions choose between the layer's own wrapper and the
 * next layer's function. That choice relies on the dispatch tables published when the instance or
 * device was created; without a table only names the layer answers itself can resolve.
 */
#include "core/plugins/gputgl/shim/LoaderFace.h"

#include <algorithm>
#include <cstring>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

const VkLayerProperties kTrvLayerIdentity = {
    "VkRenderStagesProducer",
    0x00400000,  // Vulkan 1.0.0
    8192,
    "Render Stages Producer",
};

namespace {

// Follows Vulkan's two-call pattern: a null pProperties asks for the count, a second call fetches
// the records. With n = 1, a capacity of 0 copies nothing and returns VK_INCOMPLETE, while a
// capacity of 5 copies one record, sets *pCount to 1 and returns VK_SUCCESS.
template <typename Record>
VkResult CopyProperties(uint32_t n, const Record* records, uint32_t* pCount, Record* pProperties) {
  if (pCount == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  // Null records stand for an empty list, so the extension queries report a count of 0 even when
  // the caller supplies an array.
  if (records == nullptr || pProperties == nullptr) {
    *pCount = n;
    return VK_SUCCESS;
  }
  // *pCount is the caller's capacity on entry, so it bounds the copy and the array is never
  // overrun.
  const uint32_t copied = std::min(*pCount, n);
  std::copy(records, records + copied, pProperties);
  const VkResult result = *pCount < n ? VK_INCOMPLETE : VK_SUCCESS;
  *pCount = copied;
  return result;
}

}  // namespace

extern "C" {

VkResult util_GetLayerProperties(uint32_t n, const VkLayerProperties* layers, uint32_t* pCount,
                                 VkLayerProperties* pProperties) {
  return CopyProperties(n, layers, pCount, pProperties);
}

VkResult util_GetExtensionProperties(uint32_t n, const VkExtensionProperties* extensions, uint32_t* pCount,
                                     VkExtensionProperties* pProperties) {
  return CopyProperties(n, extensions, pCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pCount, VkLayerProperties* pProperties) {
  return util_GetLayerProperties(1, &kTrvLayerIdentity, pCount, pProperties);
}

// The physical device is ignored: the answer is the same single record as for the instance query.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice, uint32_t* pCount,
                                                                VkLayerProperties* pProperties) {
  return util_GetLayerProperties(1, &kTrvLayerIdentity, pCount, pProperties);
}

// The layer has no extensions whatever layer is named; nothing is passed down.
VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(const char*, uint32_t* pCount,
                                                                      VkExtensionProperties* pProperties) {
  return util_GetExtensionProperties(0, nullptr, pCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(VkPhysicalDevice, const char*, uint32_t* pCount,
                                                                    VkExtensionProperties* pProperties) {
  return util_GetExtensionProperties(0, nullptr, pCount, pProperties);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL VkRenderStagesProducerGetInstanceProcAddr(VkInstance instance,
                                                                                  const char* pName) {
  return TglShimEntryGen::trvGetInstanceProcAddr(instance, pName);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL VkRenderStagesProducerGetDeviceProcAddr(VkDevice device, const char* pName) {
  return TglShimEntryGen::trvGetDeviceProcAddr(device, pName);
}

}  // extern "C"

namespace TglShimEntry {

PFN_vkVoidFunction ReplaceVkGetInstanceProcAddr(uint32_t, VkInstance instance, const char* pName) {
  // Tried before any look at the instance, so the layer's wrappers can be resolved while no
  // instance or table exists yet.
  if (PFN_vkVoidFunction own = TglShimEntryGen::FindInstanceLevelWrapper(pName)) return own;
  // vkGetInstanceProcAddr may be called without an instance; only the names above answer then.
  if (instance == VK_NULL_HANDLE || pName == nullptr) return nullptr;
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, instance);
  if (table == nullptr || table->GetInstanceProcAddr == nullptr) return nullptr;
  // Names without a wrapper go to the next layer, whose answer, null included, is returned as it
  // is.
  return table->GetInstanceProcAddr(instance, pName);
}

PFN_vkVoidFunction ReplaceVkGetDeviceProcAddr(uint32_t, VkDevice device, const char* pName) {
  if (pName == nullptr) return nullptr;
  // Answered ahead of the table lookup, so it works even for a device without a table and keeps
  // the caller's later lookups passing through this layer.
  if (strcmp(pName, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(&TglShimEntryGen::trvGetDeviceProcAddr);
  }
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, device);
  if (table == nullptr || table->GetDeviceProcAddr == nullptr) return nullptr;
  // Vulkan wants null for a function the device does not have, so the layer's wrapper is handed out
  // only where the next layer has the function too.
  const PFN_vkVoidFunction below = table->GetDeviceProcAddr(device, pName);
  if (below == nullptr) return nullptr;
  const PFN_vkVoidFunction own = TglShimEntryGen::FindDeviceLevelWrapper(pName);
  // A function the layer does not wrap is returned as the next layer's own pointer, so calls to it
  // bypass this layer.
  return own != nullptr ? own : below;
}

}  // namespace TglShimEntry
