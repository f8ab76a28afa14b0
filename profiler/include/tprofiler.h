/* Public C interface of the profiler: the records and enumerations that clients compile against.
 * Plain C, fixed layouts; the checked sizes and offsets below are the layout clients rely on. */
#ifndef LUMAGRID_TPROFILER_H
#define LUMAGRID_TPROFILER_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tpResult;
enum {
  tpResultSuccess = 0,
  tpResultTimeout = 1,
  tpResultInvalidArgument = 2,
  tpResultInvalidState = 3,
  tpResultError = 4
};

typedef uint32_t tpLogLevel;
enum {
  tpLogLevelInfo = 0,
  tpLogLevelWarning = 1,
  tpLogLevelError = 2
};

/* Called on whichever thread logged; component and message are valid only during the call. */
typedef void (*tpLogCallback)(tpLogLevel level, const char* component, const char* message);

typedef struct tpConfig {
  tpLogCallback logCallback; /* null: lines go to the Android log with the tag "TProfiler" */
  bool synchronousProcessing; /* false: captured data is converted as it arrives */
} tpConfig;

/* Kind of one GPU stage. Values 6 and 8 are both named "Internal". */
typedef uint32_t tpSurfaceStageType;
enum {
  tpSurfaceStageTypeNone = 0,
  tpSurfaceStageTypeBinning = 1,
  tpSurfaceStageTypeGmemLoadColor = 2,
  tpSurfaceStageTypeRender = 3,
  tpSurfaceStageTypeGmemStoreColor = 4,
  tpSurfaceStageTypeBlit = 5,
  tpSurfaceStageTypeInternal = 6,
  tpSurfaceStageTypePreempt = 7,
  tpSurfaceStageTypeInternal2 = 8,
  tpSurfaceStageTypeGmemLoadDepthStencil = 9,
  tpSurfaceStageTypeGmemStoreDepthStencil = 10,
  tpSurfaceStageTypeAsyncCompute = 11,
  tpSurfaceStageTypeRenderClear = 12,
  tpSurfaceStageTypeWorkload = 13,
  tpSurfaceStageTypeGmemLoadInput = 14
};

typedef uint32_t tpSurfaceRenderMode;
enum {
  tpSurfaceRenderModeDirect = 0,
  tpSurfaceRenderModeHWVizBinning = 1,
  tpSurfaceRenderModeSWBinning = 2
};

/* High 16 bits: the kind (0 a flush, 1 a command-buffer begin); for a flush the low 16 bits hold the
 * flush reason 0 to 28. */
typedef uint32_t tpSurfaceCmdBufferFlag;
enum { tpSurfaceCmdBufferFlagBegin = 0x10000 };

/* Result records. Times are time-of-day microseconds; an array pointer is null when its count is 0.
 * Every record and array stays valid until the next poll, stop, free or start of the same trace kind. */

typedef struct tpSurfaceStage {
  uint64_t startTime;
  uint64_t endTime;
  tpSurfaceStageType type;
  uint32_t submissionID;
  uint64_t commandBuffer;
} tpSurfaceStage;

/* One vkQueueSubmit seen by the layer. */
typedef struct tpVulkanAPITrace {
  uint32_t submissionID; /* the layer's call index of the submit */
  uint32_t threadID;
  uint64_t queue;
  uint32_t numCommandBuffers;
  const uint64_t* commandBuffers;
  uint64_t startTime; /* around the driver call */
  uint64_t endTime;
} tpVulkanAPITrace;

/* One surface, that is one render pass. */
typedef struct tpRenderingStagesSurface {
  uint64_t startTime;
  uint64_t endTime;
  uint64_t surfaceID;
  uint32_t width;
  uint32_t height;
  uint32_t colorBPP;
  uint32_t depthBPP;
  uint32_t stencilBPP;
  uint32_t MSAA;
  uint32_t MRTs;
  uint32_t numberOfBins;
  uint32_t binWidth;
  uint32_t binHeight;
  tpSurfaceRenderMode renderMode;
  /* bit 0: the attachment is tiled; bit 1: it is XBWC-compressed */
  uint32_t colorAttachmentAttributes;
  uint32_t depthAttachmentAttributes;
  uint32_t stencilAttachmentAttributes;
  bool newFrame;
  const tpSurfaceCmdBufferFlag* cmdBufferFlags;
  size_t numCmdBufferFlags;
  const tpSurfaceStage* stages;
  size_t numStages;
  uint32_t submissionID;
  uint64_t commandBuffer;
  uint64_t renderPass;
} tpRenderingStagesSurface;

/* One GPU context of one process; for the Vulkan layer the context id is the VkDevice handle. */
typedef struct tpRenderingStagesContext {
  int32_t pid;
  uint64_t contextID;
  const tpRenderingStagesSurface* surfaces;
  size_t numSurfaces;
  const tpVulkanAPITrace* vulkanAPITraces;
  size_t numVulkanAPITraces;
  /* Stages that belong to no surface; filled only for contexts without surfaces. */
  const tpSurfaceStage* stages;
  size_t numStages;
} tpRenderingStagesContext;

typedef struct tpRenderingStagesData {
  const tpRenderingStagesContext* contexts;
  size_t numContexts;
} tpRenderingStagesData;

typedef struct tpDrawcall {
  const double* metricValues; /* numMetrics values, value i for metricIDs[i] */
} tpDrawcall;

typedef struct tpFrame {
  const tpDrawcall* drawcalls;
  size_t numDrawcalls;
} tpFrame;

typedef struct tpDrawcallContext {
  int32_t pid;
  uint64_t contextID;
  const tpFrame* frames;
  size_t numFrames;
} tpDrawcallContext;

typedef struct tpDrawcallData {
  const tpDrawcallContext* contexts;
  size_t numContexts;
  const uint32_t* metricIDs;
  size_t numMetrics;
} tpDrawcallData;

typedef struct tpDrawcallMetricProperties {
  uint32_t id;
  const char* name;
  const char* description;
} tpDrawcallMetricProperties;

/* Declared for the realtime functions only; nothing fills them. */
typedef struct tpRealtimeMetricProperties {
  uint32_t id;
  const char* name;
  const char* description;
} tpRealtimeMetricProperties;

typedef struct tpRealtimeData {
  uint32_t id;
  uint64_t timestamp;
  double value;
} tpRealtimeData;

#define TPROFILER_EXPORT __attribute__((visibility("default")))

/* Written by tprofiler_OverrideGPUMaxFrequency. */
extern TPROFILER_EXPORT uint32_t g_gpuMaxFrequency;

TPROFILER_EXPORT tpResult tprofiler_Init(const tpConfig* config, int32_t* version);
TPROFILER_EXPORT tpResult tprofiler_Shutdown(void);
TPROFILER_EXPORT tpResult tprofiler_EnablePerProcessGPUProfiling(bool enable);

/* pid -1 means all processes, present and future; a timeout of 0 waits without limit. */
TPROFILER_EXPORT tpResult tprofiler_SelectProcess(int32_t pid, uint32_t timeoutMs);
TPROFILER_EXPORT tpResult tprofiler_DeselectProcess(int32_t pid);
TPROFILER_EXPORT tpResult tprofiler_GetAvailableProcesses(int32_t** pids, size_t* count);
TPROFILER_EXPORT tpResult tprofiler_GetSelectedProcesses(int32_t** pids, size_t* count);
TPROFILER_EXPORT tpResult tprofiler_GetProcessIDByName(const char* name, uint32_t timeoutMs, int32_t* pid);
TPROFILER_EXPORT tpResult tprofiler_GetProcessNameByID(int32_t pid, uint32_t timeoutMs, const char** name);

TPROFILER_EXPORT tpResult tprofiler_StartRenderingStagesTrace(void);
TPROFILER_EXPORT tpResult tprofiler_PollRenderingStagesTrace(const tpRenderingStagesData** out);
TPROFILER_EXPORT tpResult tprofiler_StopRenderingStagesTrace(const tpRenderingStagesData** out);
TPROFILER_EXPORT tpResult tprofiler_FreeRenderingStagesData(void);

/* Constant names, valid for the whole process; "Unknown" outside the tables. */
TPROFILER_EXPORT const char* tprofiler_GetRenderingStagesSurfaceStageTypeName(tpSurfaceStageType type);
TPROFILER_EXPORT const char* tprofiler_GetRenderingStagesSurfaceRenderModeName(tpSurfaceRenderMode mode);
TPROFILER_EXPORT const char* tprofiler_GetRenderingStagesCommandBufferFlagName(tpSurfaceCmdBufferFlag flag);

TPROFILER_EXPORT tpResult tprofiler_GetAvailableDrawcallMetrics(const tpDrawcallMetricProperties** list,
                                                                 size_t* count);
TPROFILER_EXPORT tpResult tprofiler_GetDrawcallMetricProperties(uint32_t metricID,
                                                                 const tpDrawcallMetricProperties** out);
TPROFILER_EXPORT tpResult tprofiler_SetFrameDelimiters(uint32_t mask);
TPROFILER_EXPORT tpResult tprofiler_StartDrawcallTrace(const uint32_t* metricIDs, size_t count);
TPROFILER_EXPORT tpResult tprofiler_PollDrawcallTrace(const tpDrawcallData** out);
TPROFILER_EXPORT tpResult tprofiler_StopDrawcallTrace(const tpDrawcallData** out);
TPROFILER_EXPORT tpResult tprofiler_FreeDrawcallData(void);

TPROFILER_EXPORT tpResult tprofiler_GetAvailableRealtimeMetrics(const tpRealtimeMetricProperties** list,
                                                                 size_t* count);
TPROFILER_EXPORT tpResult tprofiler_GetRealtimeMetricProperties(uint32_t id, const tpRealtimeMetricProperties** out);
TPROFILER_EXPORT tpResult tprofiler_StartRealtimeMonitor(const uint32_t* ids, size_t count);
TPROFILER_EXPORT tpResult tprofiler_StopRealtimeMonitor(void);
TPROFILER_EXPORT tpResult tprofiler_GetRealtimeValues(const tpRealtimeData** values, size_t* count);

TPROFILER_EXPORT void tprofiler_OverrideGPUMaxFrequency(uint32_t frequency);

#ifdef __cplusplus
#define TPROFILER_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TPROFILER_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TPROFILER_STATIC_ASSERT(sizeof(tpResult) == 4, "tpResult is a u32");
TPROFILER_STATIC_ASSERT(sizeof(tpLogLevel) == 4, "tpLogLevel is a u32");
TPROFILER_STATIC_ASSERT(sizeof(bool) == 1, "bool fields are one byte");
TPROFILER_STATIC_ASSERT(sizeof(tpLogCallback) == 8, "function pointers are 64 bits");
TPROFILER_STATIC_ASSERT(offsetof(tpConfig, logCallback) == 0, "tpConfig.logCallback");
TPROFILER_STATIC_ASSERT(offsetof(tpConfig, synchronousProcessing) == 8, "tpConfig.synchronousProcessing");
TPROFILER_STATIC_ASSERT(sizeof(tpConfig) == 16, "tpConfig size");
TPROFILER_STATIC_ASSERT(sizeof(size_t) == 8 && sizeof(void*) == 8, "pointers and counts are 64 bits");
TPROFILER_STATIC_ASSERT(sizeof(tpSurfaceStageType) == 4 && sizeof(tpSurfaceRenderMode) == 4 &&
                            sizeof(tpSurfaceCmdBufferFlag) == 4,
                        "enumerations are u32");
TPROFILER_STATIC_ASSERT(offsetof(tpSurfaceStage, type) == 16, "tpSurfaceStage.type");
TPROFILER_STATIC_ASSERT(offsetof(tpSurfaceStage, submissionID) == 20, "tpSurfaceStage.submissionID");
TPROFILER_STATIC_ASSERT(offsetof(tpSurfaceStage, commandBuffer) == 24, "tpSurfaceStage.commandBuffer");
TPROFILER_STATIC_ASSERT(sizeof(tpSurfaceStage) == 32, "tpSurfaceStage size");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, threadID) == 4, "tpVulkanAPITrace.threadID");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, queue) == 8, "tpVulkanAPITrace.queue");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, numCommandBuffers) == 16, "tpVulkanAPITrace.numCommandBuffers");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, commandBuffers) == 24, "tpVulkanAPITrace.commandBuffers");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, startTime) == 32, "tpVulkanAPITrace.startTime");
TPROFILER_STATIC_ASSERT(offsetof(tpVulkanAPITrace, endTime) == 40, "tpVulkanAPITrace.endTime");
TPROFILER_STATIC_ASSERT(sizeof(tpVulkanAPITrace) == 48, "tpVulkanAPITrace size");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, surfaceID) == 16, "tpRenderingStagesSurface.surfaceID");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, width) == 24, "tpRenderingStagesSurface.width");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, MSAA) == 44, "tpRenderingStagesSurface.MSAA");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, binHeight) == 60, "tpRenderingStagesSurface.binHeight");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, renderMode) == 64, "tpRenderingStagesSurface.renderMode");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, stencilAttachmentAttributes) == 76,
                        "tpRenderingStagesSurface.stencilAttachmentAttributes");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, newFrame) == 80, "tpRenderingStagesSurface.newFrame");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, cmdBufferFlags) == 88,
                        "tpRenderingStagesSurface.cmdBufferFlags");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, numCmdBufferFlags) == 96,
                        "tpRenderingStagesSurface.numCmdBufferFlags");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, stages) == 104, "tpRenderingStagesSurface.stages");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, numStages) == 112, "tpRenderingStagesSurface.numStages");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, submissionID) == 120,
                        "tpRenderingStagesSurface.submissionID");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, commandBuffer) == 128,
                        "tpRenderingStagesSurface.commandBuffer");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesSurface, renderPass) == 136, "tpRenderingStagesSurface.renderPass");
TPROFILER_STATIC_ASSERT(sizeof(tpRenderingStagesSurface) == 144, "tpRenderingStagesSurface size");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesContext, contextID) == 8, "tpRenderingStagesContext.contextID");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesContext, surfaces) == 16, "tpRenderingStagesContext.surfaces");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesContext, vulkanAPITraces) == 32,
                        "tpRenderingStagesContext.vulkanAPITraces");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesContext, stages) == 48, "tpRenderingStagesContext.stages");
TPROFILER_STATIC_ASSERT(offsetof(tpRenderingStagesContext, numStages) == 56, "tpRenderingStagesContext.numStages");
TPROFILER_STATIC_ASSERT(sizeof(tpRenderingStagesContext) == 64, "tpRenderingStagesContext size");
TPROFILER_STATIC_ASSERT(sizeof(tpRenderingStagesData) == 16, "tpRenderingStagesData size");
TPROFILER_STATIC_ASSERT(sizeof(tpDrawcall) == 8, "tpDrawcall size");
TPROFILER_STATIC_ASSERT(sizeof(tpFrame) == 16, "tpFrame size");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallContext, contextID) == 8, "tpDrawcallContext.contextID");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallContext, frames) == 16, "tpDrawcallContext.frames");
TPROFILER_STATIC_ASSERT(sizeof(tpDrawcallContext) == 32, "tpDrawcallContext size");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallData, metricIDs) == 16, "tpDrawcallData.metricIDs");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallData, numMetrics) == 24, "tpDrawcallData.numMetrics");
TPROFILER_STATIC_ASSERT(sizeof(tpDrawcallData) == 32, "tpDrawcallData size");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallMetricProperties, name) == 8, "tpDrawcallMetricProperties.name");
TPROFILER_STATIC_ASSERT(offsetof(tpDrawcallMetricProperties, description) == 16,
                        "tpDrawcallMetricProperties.description");
TPROFILER_STATIC_ASSERT(sizeof(tpDrawcallMetricProperties) == 24, "tpDrawcallMetricProperties size");

#ifdef __cplusplus
}

#include <functional>
#include <string>

/* Test hook: the next trace replays a saved capture file instead of capturing live; onLoaded is called
 * with the path once the file is consumed. Neither string may be null. */
extern "C" TPROFILER_EXPORT tpResult tprofilerinternal_SetTraceTestFile(
    const char* captureFilePath, const char* processName, std::function<void(const std::string&)> onLoaded);
#endif

#endif /* LUMAGRID_TPROFILER_H */
