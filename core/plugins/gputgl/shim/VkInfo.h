// A zeroed Vulkan structure of the given type, for the structures the layer fills in itself.
#pragma once

#include <vulkan/vulkan.h>

template <typename T>
T VkInfo(VkStructureType type) {
  T info{};
  info.sType = type;
  return info;
}
