// Payload layouts of the TSTREAM tokens (ids in TStream.h). Offsets count from the first payload byte.
// Bytes that carry no meaning on the wire are named pad* so that senders value-initialise the whole
// struct and never leak stack bytes; receivers never read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/plugins/gputgl/shim/TStream.h"

// ---- Collector to layer ---------------------------------------------------------------------------

// TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER
struct TSTREAMSetFrameDelimiterPayload {
  uint32_t pad0;
  _TSTREAMTGCTXProfilerFrameDelimiterFlags flags;
};
static_assert(sizeof(TSTREAMSetFrameDelimiterPayload) == 8);
static_assert(offsetof(TSTREAMSetFrameDelimiterPayload, flags) == 4);

// TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER (instance 1)
struct TSTREAMGpuScopeCounterPayload {
  uint32_t pad0[3];
  uint32_t enable;  // 1 add, 0 remove
  uint32_t group;
  uint32_t countable;
};
static_assert(sizeof(TSTREAMGpuScopeCounterPayload) == 24);
static_assert(offsetof(TSTREAMGpuScopeCounterPayload, enable) == 12);
static_assert(offsetof(TSTREAMGpuScopeCounterPayload, group) == 16);
static_assert(offsetof(TSTREAMGpuScopeCounterPayload, countable) == 20);

// TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, to the layer and to a GL ES shim
struct TSTREAMGpuScopeApiEnablePayload {
  uint32_t size;  // 8
  uint32_t mode;  // TSTREAM_GPU_SCOPE_MODE_*
};
static_assert(sizeof(TSTREAMGpuScopeApiEnablePayload) == 8);
static_assert(offsetof(TSTREAMGpuScopeApiEnablePayload, mode) == 4);

// TSTREAM_VK_PROFILER_REQUEST_FRAME
struct TSTREAMVkRequestFramePayload {
  uint32_t pad0[2];
  uint64_t device;  // VkDevice
};
static_assert(sizeof(TSTREAMVkRequestFramePayload) == 16);
static_assert(offsetof(TSTREAMVkRequestFramePayload, device) == 8);

// ---- Layer to collector ---------------------------------------------------------------------------

inline constexpr size_t TSTREAM_PROCESS_NAME_SIZE = 128;
inline constexpr size_t TSTREAM_RENDERER_SIZE = 256;

// TSTREAM_TGC_INFO_PROCESS_IDENTITY
struct TSTREAMProcessIdentityPayload {
  char processName[TSTREAM_PROCESS_NAME_SIZE];  // NUL-terminated, at most 127 characters
  uint32_t processId;
};
static_assert(sizeof(TSTREAMProcessIdentityPayload) == 132);
static_assert(offsetof(TSTREAMProcessIdentityPayload, processId) == 128);

// TSTREAM_VK_INFO_DEVICE
struct TSTREAMVkDeviceInfoPayload {
  uint32_t size;  // 280
  uint32_t pad0;
  uint64_t device;  // VkDevice
  uint32_t pad1;
  char renderer[TSTREAM_RENDERER_SIZE];  // NUL-terminated
  uint32_t pad2;
};
static_assert(sizeof(TSTREAMVkDeviceInfoPayload) == 280);
static_assert(offsetof(TSTREAMVkDeviceInfoPayload, device) == 8);
static_assert(offsetof(TSTREAMVkDeviceInfoPayload, renderer) == 20);
static_assert(offsetof(TSTREAMVkDeviceInfoPayload, pad2) == 276);

// TSTREAM_TGC_INFO_CAPABILITIES
struct TSTREAMCapabilitiesPayload {
  uint32_t size;  // 12
  uint32_t processId;
  uint32_t flags;  // TSTREAM_CAPABILITIES_*
};
static_assert(sizeof(TSTREAMCapabilitiesPayload) == 12);
static_assert(offsetof(TSTREAMCapabilitiesPayload, processId) == 4);
static_assert(offsetof(TSTREAMCapabilitiesPayload, flags) == 8);

// TSTREAM_TGC_TXPROFILER_FRAME_BEGIN and TSTREAM_TGC_TXPROFILER_FRAME_END
struct TSTREAMFramePayload {
  uint32_t size;  // 16
  uint32_t frameNumber;
  uint64_t device;  // VkDevice
};
static_assert(sizeof(TSTREAMFramePayload) == 16);
static_assert(offsetof(TSTREAMFramePayload, frameNumber) == 4);
static_assert(offsetof(TSTREAMFramePayload, device) == 8);

// TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT from the layer: this head, then the driver's GPU-scope
// stream. Instance = low 32 bits of the device.
struct _TSTREAMTGCTXProfilerGpuScopeApiReportVK {
  uint32_t dataOffset;     // from the payload start: sizeof this head
  uint32_t dataSize;       // the token's size is sizeof this head + dataSize
  uint32_t streamVersion;  // copy of u32 word 1 of the data
  uint32_t gpuScopeMode;   // mode in force when the data was read
  uint32_t streamWord2;    // copy of u32 word 2 of the data
  uint32_t pad0;
  uint64_t device;         // VkDevice: the context id
  uint64_t commandBuffer;  // VkCommandBuffer of a command-buffer monitor; 0 for a queue monitor
  uint32_t callIndex;      // call index of the monitored vkQueueSubmit
  uint32_t pad1;
};
static_assert(sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK) == 48);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, dataSize) == 4);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, streamVersion) == 8);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, gpuScopeMode) == 12);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, streamWord2) == 16);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, device) == 24);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, commandBuffer) == 32);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, callIndex) == 40);

// The same token from a GL ES driver shim; the data follows this head directly. Only the two named
// words are read.
struct _TSTREAMTGCTXProfilerGpuScopeApiReportGLES {
  uint32_t pad0;
  uint32_t dataSize;
  uint32_t pad1[4];
  uint64_t context;
};
static_assert(sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES) == 32);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES, dataSize) == 4);
static_assert(offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES, context) == 24);

// TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING
struct TSTREAMVkCommandBufferTimingPayload {
  uint32_t size;  // 32
  uint32_t callIndex;
  uint64_t commandBuffer;  // VkCommandBuffer
  uint64_t beginNanos;
  uint64_t endNanos;
};
static_assert(sizeof(TSTREAMVkCommandBufferTimingPayload) == 32);
static_assert(offsetof(TSTREAMVkCommandBufferTimingPayload, callIndex) == 4);
static_assert(offsetof(TSTREAMVkCommandBufferTimingPayload, commandBuffer) == 8);
static_assert(offsetof(TSTREAMVkCommandBufferTimingPayload, beginNanos) == 16);
static_assert(offsetof(TSTREAMVkCommandBufferTimingPayload, endNanos) == 24);

// Head of every TSTREAM_VK_API record.
struct TSTREAMVkApiCallHeader {
  uint32_t payloadSize;  // bytes of the record's fixed part; trailing blocks not counted
  uint32_t callIndex;
  uint32_t threadId;
  uint32_t pad0;
  uint64_t beginMicros;  // time of day; 0 when a Pre hook refused the call
  uint64_t endMicros;
};
static_assert(sizeof(TSTREAMVkApiCallHeader) == 32);
static_assert(offsetof(TSTREAMVkApiCallHeader, callIndex) == 4);
static_assert(offsetof(TSTREAMVkApiCallHeader, threadId) == 8);
static_assert(offsetof(TSTREAMVkApiCallHeader, beginMicros) == 16);
static_assert(offsetof(TSTREAMVkApiCallHeader, endMicros) == 24);

// ---- Collector and GL ES driver shim only ---------------------------------------------------------

// TSTREAM_TGC_TXPROFILER_SNAPSHOT_START and TSTREAM_SHIM_TXPROFILER_SNAPSHOT_REQUEST
struct TSTREAMSnapshotRequestPayload {
  uint32_t size;  // 12
  uint32_t word1;  // 1
  uint32_t word2;  // 1
};
static_assert(sizeof(TSTREAMSnapshotRequestPayload) == 12);
static_assert(offsetof(TSTREAMSnapshotRequestPayload, word1) == 4);
static_assert(offsetof(TSTREAMSnapshotRequestPayload, word2) == 8);

// TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START
struct TSTREAMPeriodicMetricsStartPayload {
  uint32_t pad0;
  uint32_t period;  // 50
  uint32_t pad1[2];
};
static_assert(sizeof(TSTREAMPeriodicMetricsStartPayload) == 16);
static_assert(offsetof(TSTREAMPeriodicMetricsStartPayload, period) == 4);

// TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START: nothing but unset bytes.
struct TSTREAMRendercallMetricsStartPayload {
  uint32_t pad0[2];
};
static_assert(sizeof(TSTREAMRendercallMetricsStartPayload) == 8);

// TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE (instance 1)
struct TSTREAMHwCounterEnablePayload {
  uint32_t size;   // 24
  uint32_t word1;  // 1
  uint32_t counterKind;  // TSTREAM_COUNTER_KIND_*
  uint32_t enable;
  uint32_t group;
  uint32_t countable;
};
static_assert(sizeof(TSTREAMHwCounterEnablePayload) == 24);
static_assert(offsetof(TSTREAMHwCounterEnablePayload, counterKind) == 8);
static_assert(offsetof(TSTREAMHwCounterEnablePayload, enable) == 12);
static_assert(offsetof(TSTREAMHwCounterEnablePayload, group) == 16);
static_assert(offsetof(TSTREAMHwCounterEnablePayload, countable) == 20);

// The value of a counter-value token, read according to its TSTREAM_VALUE_* type word. Read it with
// TStreamReadField at its offset as the type's width, never through the union of a cast pointer.
union TSTREAMCounterValue {
  uint32_t u32;
  uint64_t u64;
  float f32;
  double f64;
};
static_assert(sizeof(TSTREAMCounterValue) == 8);

// TSTREAM_TGC_TXPROFILER_COUNTER_VALUE (instance = key)
struct TSTREAMCounterValuePayload {
  uint32_t pad0[3];
  uint32_t counterKind;  // TSTREAM_COUNTER_KIND_*
  uint32_t pad1[2];
  uint64_t timestamp;
  uint32_t pad2;
  uint32_t group;
  uint32_t countable;
  uint32_t valueType;  // TSTREAM_VALUE_*
  TSTREAMCounterValue value;
};
static_assert(sizeof(TSTREAMCounterValuePayload) == 56);
static_assert(offsetof(TSTREAMCounterValuePayload, counterKind) == 12);
static_assert(offsetof(TSTREAMCounterValuePayload, timestamp) == 24);
static_assert(offsetof(TSTREAMCounterValuePayload, group) == 36);
static_assert(offsetof(TSTREAMCounterValuePayload, countable) == 40);
static_assert(offsetof(TSTREAMCounterValuePayload, valueType) == 44);
static_assert(offsetof(TSTREAMCounterValuePayload, value) == 48);

// TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE
struct TSTREAMKeyedCounterValuePayload {
  TSTREAMCounterValuePayload counter;
  uint64_t key;
};
static_assert(sizeof(TSTREAMKeyedCounterValuePayload) == 64);
static_assert(offsetof(TSTREAMKeyedCounterValuePayload, key) == 56);

// TSTREAM_EGL_TXPROFILER_FRAME_RATE, collector to shim (instance 1)
struct TSTREAMFrameRateEnablePayload {
  uint32_t pad0;
  uint32_t enable;
};
static_assert(sizeof(TSTREAMFrameRateEnablePayload) == 8);
static_assert(offsetof(TSTREAMFrameRateEnablePayload, enable) == 4);

// TSTREAM_EGL_TXPROFILER_FRAME_RATE, shim to collector; key only when size >= sizeof this struct.
struct TSTREAMFrameRateReportPayload {
  uint32_t size;
  uint32_t pad0;
  float framesPerSecond;
  uint32_t pad1;
  uint64_t key;
};
static_assert(sizeof(TSTREAMFrameRateReportPayload) == 24);
static_assert(offsetof(TSTREAMFrameRateReportPayload, framesPerSecond) == 8);
static_assert(offsetof(TSTREAMFrameRateReportPayload, key) == 16);

// TSTREAM_CTX_INFO_PARAMETERS and TSTREAM_SHIM_INFO_PARAMETERS: kept, not interpreted.
struct TSTREAMParametersPayload {
  uint32_t pad0;
  uint32_t parameter0;
  uint32_t pad1;
  uint32_t parameter1;
};
static_assert(sizeof(TSTREAMParametersPayload) == 16);
static_assert(offsetof(TSTREAMParametersPayload, parameter0) == 4);
static_assert(offsetof(TSTREAMParametersPayload, parameter1) == 12);

// TSTREAM_CTX_INFO_CONTEXT: a large payload may carry one optional word; only payloads whose size lies
// in [MIN, MAX] carry it.
inline constexpr uint32_t TSTREAM_CTX_INFO_CONTEXT_VALUE_OFFSET = 2568;
inline constexpr uint32_t TSTREAM_CTX_INFO_CONTEXT_VALUE_MIN_SIZE = 2572;
inline constexpr uint32_t TSTREAM_CTX_INFO_CONTEXT_VALUE_MAX_SIZE = 2584;

// TSTREAM_CTX_INFO_ACTIVITY (instance = context). Fields beyond the size word are present only when
// the size word covers them.
struct TSTREAMCtxActivityPayload {
  uint32_t size;
  uint32_t pad0;
  uint64_t activityCount;
  uint32_t windowSwapCount;
  uint32_t offscreenSwapCount;
  uint64_t reportTime;
};
static_assert(sizeof(TSTREAMCtxActivityPayload) == 32);
static_assert(offsetof(TSTREAMCtxActivityPayload, activityCount) == 8);
static_assert(offsetof(TSTREAMCtxActivityPayload, windowSwapCount) == 16);
static_assert(offsetof(TSTREAMCtxActivityPayload, offscreenSwapCount) == 20);
static_assert(offsetof(TSTREAMCtxActivityPayload, reportTime) == 24);

// TSTREAM_CTX_INFO_ACTIVITY_REPORT (instance = context)
struct TSTREAMCtxActivityReportPayload {
  TSTREAMCtxActivityPayload activity;
  uint32_t frameDelimiterCount;
  uint32_t pad0;
  uint64_t contextId;
  uint32_t frameDelimiterSupport;
  uint32_t pad1;
};
static_assert(sizeof(TSTREAMCtxActivityReportPayload) == 56);
static_assert(offsetof(TSTREAMCtxActivityReportPayload, frameDelimiterCount) == 32);
static_assert(offsetof(TSTREAMCtxActivityReportPayload, contextId) == 40);
static_assert(offsetof(TSTREAMCtxActivityReportPayload, frameDelimiterSupport) == 48);

// TSTREAM_CTX_TXPROFILER_SNAPSHOT_ENABLE (instance = context)
struct TSTREAMCtxSnapshotEnablePayload {
  uint32_t enable;  // 1
};
static_assert(sizeof(TSTREAMCtxSnapshotEnablePayload) == 4);

// TSTREAM_CTX_TXPROFILER_CONTEXT_DATA: u32 at this offset; the whole payload is handed on.
inline constexpr uint32_t TSTREAM_CTX_CONTEXT_DATA_WORD_OFFSET = 4;

// TSTREAM_SHIM_INFO_PROCESS
struct TSTREAMShimProcessPayload {
  uint32_t processId;
  char processName[TSTREAM_PROCESS_NAME_SIZE];
  char detail[TSTREAM_PROCESS_NAME_SIZE];
};
static_assert(sizeof(TSTREAMShimProcessPayload) == 260);
static_assert(offsetof(TSTREAMShimProcessPayload, processName) == 4);
static_assert(offsetof(TSTREAMShimProcessPayload, detail) == 132);

// TSTREAM_SHIM_INFO_CAPABILITIES: size / 4 u32 token ids. TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE and
// TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE: a NUL-terminated path at this offset.
inline constexpr uint32_t TSTREAM_SHIM_FILE_PATH_OFFSET = 4;

// ---- Capture buffers and saved capture files ------------------------------------------------------

// Heads every handed-out capture buffer and every saved capture file; whole tokens follow.
struct CaptureHeader {
  uint32_t pid;
  uint32_t marker;  // CAPTURE_HEADER_MARKER_VULKAN for a stream of the Vulkan layer, else GL ES
  int64_t clockOffset;  // microseconds from the monotonic clock to the real-time clock
};
static_assert(sizeof(CaptureHeader) == 16);
static_assert(offsetof(CaptureHeader, marker) == 4);
static_assert(offsetof(CaptureHeader, clockOffset) == 8);

inline constexpr uint32_t CAPTURE_HEADER_MARKER_VULKAN = 0xDEADBEEFu;
