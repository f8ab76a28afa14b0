// What the Vulkan loader sees of the layer: its identity, the enumerate functions and the two
// get-proc-address functions named in the layer manifest.
#pragma once

#include <cstdint>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

// The one layer this library holds; it declares no extensions.
extern const VkLayerProperties kTrvLayerIdentity;

extern "C" {

// Copy-out of a property array in the enumerate-function style: with both arrays present, copies
// min(*pCount, n) records, stores that count and returns VK_INCOMPLETE when the caller's count was below
// n; with either array null, stores n and returns VK_SUCCESS.
VK_LAYER_EXPORT VkResult util_GetLayerProperties(uint32_t n, const VkLayerProperties* layers, uint32_t* pCount,
                                                 VkLayerProperties* pProperties);
VK_LAYER_EXPORT VkResult util_GetExtensionProperties(uint32_t n, const VkExtensionProperties* extensions,
                                                     uint32_t* pCount, VkExtensionProperties* pProperties);

VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceLayerProperties(uint32_t* pCount,
                                                                                  VkLayerProperties* pProperties);
VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceLayerProperties(VkPhysicalDevice physicalDevice,
                                                                                uint32_t* pCount,
                                                                                VkLayerProperties* pProperties);
VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateInstanceExtensionProperties(
    const char* pLayerName, uint32_t* pCount, VkExtensionProperties* pProperties);
VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL vkEnumerateDeviceExtensionProperties(
    VkPhysicalDevice physicalDevice, const char* pLayerName, uint32_t* pCount, VkExtensionProperties* pProperties);
VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL VkRenderStagesProducerGetInstanceProcAddr(VkInstance instance,
                                                                                                  const char* pName);
VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL VkRenderStagesProducerGetDeviceProcAddr(VkDevice device,
                                                                                                const char* pName);

}  // extern "C"
