// Chaining into instance and device creation through the loader's link records (the hooks themselves
// are declared with the other hooks in generated/TglShimEntryHooks.h).
#pragma once

#include <vulkan/vulkan.h>

namespace TglShimEntry {

// Gives a dispatchable object that the layer creates or fetches below the loader (a command buffer, a
// queue) the device's dispatch pointer, through the loader's callback when it offered one.
VkResult SetDeviceLoaderData(VkDevice device, void* object);

}  // namespace TglShimEntry
