// Which device each queue the application fetched belongs to: the queue wrappers need the device to
// look a function up by name when their table slot is empty.
#pragma once

#include <vulkan/vulkan.h>

namespace TglShimEntry {

// The device recorded for the queue by vkGetDeviceQueue, or VK_NULL_HANDLE.
VkDevice DeviceOfQueue(VkQueue queue);

}  // namespace TglShimEntry
