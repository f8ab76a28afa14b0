// Start-up as the layer's own library holds it: the once-per-process part run by the first successful
// vkCreateInstance, and the sequence after every successful vkCreateDevice (declared with the other
// hooks). Its calls into the profiler core and the data source go through the ProfilerLink that the
// layer target's composition root binds.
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

// Selects this process in the profiler and starts a rendering-stages trace of it.
VK_LAYER_EXPORT void startRenderingStageTrace();

}  // extern "C"

// What the instance-creation hook handed to InitializeProfiler (zeroed before the first call).
TrvInitInfo GetProfilerInitInfo();

// The start-up waits never hang the application: after these bounds the layer goes on without the
// collector. The collector retries its connection every 100 ms and the selection allows itself 2 s, so
// a working pipeline is done well within these, also slowed down by a sanitizer.
inline constexpr uint32_t kCollectorConnectWaitMs = 5000;
inline constexpr uint32_t kGpuScopeEnableWaitMs = 5000;
