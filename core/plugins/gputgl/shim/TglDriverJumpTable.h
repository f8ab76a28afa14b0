// The GPU driver's private profiling extension as the layer sees it: one entry point,
// "trvGetProcAddressVLMR", that maps a numeric id to a driver function, and the process-wide table of
// the functions fetched through it. The function types are the contract with the driver (and with the
// driver-profiling emulator that stands in for it in tests), so they live here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vulkan/vulkan.h>

// An opaque, non-null handle to one driver counter monitor.
typedef struct TglGpuScopeMonitor_T* TglGpuScopeMonitor;

// The extension's entry point: id -> function, or null when the driver lacks that id.
typedef PFN_vkVoidFunction(VKAPI_PTR* PFN_trvGetProcAddressVLMR)(uint32_t id);

inline constexpr const char* kTrvGetProcAddressName = "trvGetProcAddressVLMR";

// The ids the layer asks for. 1, 48 and 49 are fetched and never called.
enum TglDriverFunctionId : uint32_t {
  kTglDriverProc1 = 1,
  kTglDriverProc48 = 48,
  kTglDriverProc49 = 49,
  kTglDriverQueueDcvsControl = 66,
  kTglDriverGpuScopeConfigure = 80,
  kTglDriverGpuScopeReset = 81,
  kTglDriverGpuScopeCreateMonitors = 82,
  kTglDriverGpuScopeDestroyMonitors = 83,
  kTglDriverGpuScopeBeginCmdMonitor = 84,
  kTglDriverGpuScopeEndCmdMonitor = 85,
  kTglDriverGpuScopeBeginQueueMonitor = 86,
  kTglDriverGpuScopeEndQueueMonitor = 87,
  kTglDriverGpuScopeGetMonitorData = 88,
};

// Queue clock control states.
inline constexpr uint32_t kTglDcvsCaptureBegins = 0;
inline constexpr uint32_t kTglDcvsCaptureEnds = 1;

// Every result is ignored by the layer; the driver may return what it likes.
typedef VkResult(VKAPI_PTR* PFN_tglQueueDcvsControl)(VkQueue queue, uint32_t state);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeConfigure)(VkDevice device, uint32_t mode, uint32_t count,
                                                      const uint32_t* groups, const uint32_t* countables);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeReset)(VkDevice device);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeCreateMonitors)(VkDevice device, uint32_t count,
                                                           TglGpuScopeMonitor* monitors);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeDestroyMonitors)(VkDevice device, uint32_t count,
                                                            const TglGpuScopeMonitor* monitors);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeBeginCmdMonitor)(VkCommandBuffer commandBuffer,
                                                            TglGpuScopeMonitor monitor);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeEndCmdMonitor)(VkCommandBuffer commandBuffer,
                                                          TglGpuScopeMonitor monitor);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeBeginQueueMonitor)(VkQueue queue, TglGpuScopeMonitor monitor);
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeEndQueueMonitor)(VkQueue queue, TglGpuScopeMonitor monitor,
                                                            VkFence fence);
// With data null, stores the size in bytes of the ready data (0 while none is ready); with a buffer of
// that size, copies the data into it.
typedef VkResult(VKAPI_PTR* PFN_tglGpuScopeGetMonitorData)(TglGpuScopeMonitor monitor, size_t* size,
                                                           void* data);

// What the instance-creation hook hands to start-up.
struct TrvInitInfo {
  uint32_t version;  // 2
  PFN_trvGetProcAddressVLMR getProcAddress;  // null when the driver has no profiling extension
};

struct TglDriverJumpTable {
  PFN_trvGetProcAddressVLMR getProcAddress;
  PFN_vkVoidFunction proc1;
  PFN_vkVoidFunction proc48;
  PFN_vkVoidFunction proc49;
  PFN_tglQueueDcvsControl queueDcvsControl;
  PFN_tglGpuScopeConfigure gpuScopeConfigure;
  PFN_tglGpuScopeReset gpuScopeReset;
  PFN_tglGpuScopeCreateMonitors gpuScopeCreateMonitors;
  PFN_tglGpuScopeDestroyMonitors gpuScopeDestroyMonitors;
  PFN_tglGpuScopeBeginCmdMonitor gpuScopeBeginCmdMonitor;
  PFN_tglGpuScopeEndCmdMonitor gpuScopeEndCmdMonitor;
  PFN_tglGpuScopeBeginQueueMonitor gpuScopeBeginQueueMonitor;
  PFN_tglGpuScopeEndQueueMonitor gpuScopeEndQueueMonitor;
  PFN_tglGpuScopeGetMonitorData gpuScopeGetMonitorData;

  // Slot 0 := info->getProcAddress; every other slot := getProcAddress(its id). A null info or entry
  // point leaves every slot null, so the layer runs without the extension.
  static void InitPiFunctions(TglDriverJumpTable* table, const TrvInitInfo* info);

  // All nine GPU-scope functions (ids 80 to 88) are present.
  bool HasGpuScope() const;
};
static_assert(sizeof(TglDriverJumpTable) == 14 * sizeof(void*));

// The process-wide table, all null until start-up fills it. Filled once, before any monitor exists.
TglDriverJumpTable* GetPiJT();
