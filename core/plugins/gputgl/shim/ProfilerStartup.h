// Profiler start-up: the once-per-process part run by the first successful vkCreateInstance, and the
// sequence after every successful vkCreateDevice (declared with the other hooks).
#pragma once

#include <atomic>
#include <cstdint>

#include <vulkan/vk_layer.h>

#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"

// True once the once-per-process part of InitializeProfiler has run. Written under the layer lock, read
// without it by the instance-creation hook.
extern std::atomic<bool> g_layerInitialized;

extern "C" {

// Result 1 on success, 0 on failure (the next instance creation tries again).
VK_LAYER_EXPORT int InitializeProfiler(const TrvInitInfo* info);

}  // extern "C"

// What the instance-creation hook handed to InitializeProfiler (zeroed before the first call).
TrvInitInfo GetProfilerInitInfo();
