// The profiling extension the emulator stands in for: "trvGetProcAddressVLMR" and the driver
// functions behind its ids.
#pragma once

#include <cstdint>

#include <vulkan/vulkan.h>

namespace lumagrid::emulator {

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetProcAddressVLMR(uint32_t id);

}  // namespace lumagrid::emulator
