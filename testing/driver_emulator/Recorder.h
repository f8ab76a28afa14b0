// The device commands the emulator watches: what a command buffer records (render passes with their
// area and attachment formats, subpasses, draws, dispatches, copies and blits), the timestamps it adds
// to time them on the real driver, and the submissions that monitors cover (with the emulator's stamps
// around the buffers that carry no timestamps of their own).
#pragma once

#include <vulkan/vulkan.h>

namespace lumagrid::emulator {

// The emulator's own function for a device command, or null when it does not watch it.
PFN_vkVoidFunction DeviceCommand(const char* name);

}  // namespace lumagrid::emulator
