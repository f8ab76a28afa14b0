// The trace processor's output: per GPU context, the sampled counters, the chunk headers, the shader
// programs, and the surfaces (render passes), stages, drawcalls and bins built from the GPU-scope packets.
//
// Records refer to each other by u64 index into their context's lists (a record's own `index` is its
// position there). A context's lists only grow, so indices stay valid across reports and calls. Every
// time is CPU microseconds; 0 means not known. Counter values follow the order of the context's
// `counters`.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/MetricValueCalculator.h"
#include "gpuscope/GPUScopeTypes.h"

namespace TRV {

inline constexpr uint64_t kNoTraceIndex = ~uint64_t{0};

struct GpuTraceSurface {
  uint64_t startTime = 0;  // the first timestamp seen after the surface began
  uint64_t endTime = 0;    // when the next surface began or the report ended
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t renderTargets = 0;
  uint32_t msaa = 0;
  uint32_t stencilBPP = 0;
  uint32_t depthBPP = 0;
  uint32_t colorBPP = 0;
  uint32_t numBins = 0;
  uint32_t binWidth = 0;
  uint32_t binHeight = 0;
  uint32_t submissionID = 0;  // the Vulkan layer's call index of the submission; 0 for GL ES reports
  uint64_t surfaceID = 0;
  uint32_t renderMode = 0;  // DvxRenderMode
  uint32_t bucketId = 0;    // bucket id (GL ES) or subpass index (Vulkan)
  uint32_t tiledMask = 0;   // 3-bit attachment masks
  uint32_t compressedMask = 0;
  uint64_t index = kNoTraceIndex;
  std::vector<uint32_t> markers;  // markers seen before the surface (1 = new frame)
  std::vector<GPUScopeAPI::DvxGpuScopeDataPacketStruct> dataPackets;
  std::vector<uint64_t> stageIndices;
  std::vector<uint64_t> binIndices;
  std::vector<uint64_t> drawcallIndices;
  uint64_t commandBuffer = 0;  // Vulkan streams of version 14 and later
  uint64_t renderPass = 0;     // Vulkan streams of version 17
};

struct GpuTraceStage {
  uint64_t startTime = 0;
  uint64_t endTime = 0;
  // The Vulkan call index of the report; 0xFFFFFFFF for GL ES reports; 0 for stages opened by drawcalls.
  uint32_t submissionID = 0;
  uint64_t commandBuffer = 0;  // VkCommandBuffer of the Vulkan report, else 0
  uint32_t type = 0;           // DvxGpuScopeStage, or the Vulkan stream's stage code unchanged
  uint64_t index = kNoTraceIndex;
  bool fromDrawcalls = false;  // opened by drawcall packets rather than by a stage header
  bool restarted = false;      // a second header of the same stage came while it was open
  std::vector<uint64_t> binnedDrawcallIndices;
  std::vector<uint64_t> counterDeltas;
  std::unordered_map<GPUGLMetric*, double> metricValues;
};

// One drawcall as seen in one bin.
struct GpuTraceBinnedDrawcall {
  uint64_t startTime = 0;
  uint64_t endTime = 0;
  uint32_t stage = 0;
  uint32_t drawtype = 0;  // DvxGpuScopeDrawtype
  uint64_t drawId = 0;    // 0xFFFFFFFF when the stream carries none
  uint64_t index = kNoTraceIndex;
  std::vector<uint64_t> counterDeltas;
  std::unordered_map<GPUGLMetric*, double> metricValues;
};

// One drawcall of a surface, its counters summed over the surface's bins.
struct GpuTraceDrawcall {
  uint32_t drawtype = 0;
  uint64_t index = kNoTraceIndex;
  uint64_t drawId = ~uint64_t{0};
  std::vector<uint64_t> binnedDrawcallIndices;
  std::vector<uint64_t> counterSums;
  std::unordered_map<GPUGLMetric*, double> metricValues;
};

struct GpuTraceBinData {
  uint64_t index = kNoTraceIndex;
  std::vector<uint64_t> stageIndices;
  std::vector<uint64_t> binnedDrawcallIndices;
};

// One GPU context: a GL context, or the VkDevice for the Vulkan layer.
struct ContextData {
  uint64_t contextID = 0;
  // (group, countable) pairs, group in the low half, from the first report committed for the context.
  std::vector<uint64_t> counters;
  std::vector<GPUScopeAPI::DvxGpuScopeHeaderStruct> headers;
  std::vector<GPUScopeAPI::DvxGpuScopeProgramPacketStruct> programs;
  std::vector<GpuTraceSurface> surfaces;
  std::vector<GpuTraceStage> stages;
  std::vector<GpuTraceBinnedDrawcall> binnedDrawcalls;
  std::vector<GpuTraceDrawcall> drawcalls;
  std::vector<GpuTraceBinData> bins;
};

// Owned by the caller, who may hand it to several ProcessData calls; the processor only appends.
struct TraceData {
  std::unordered_map<uint64_t, ContextData> contexts;
  GPUScopeAPI::GPUScopeAPIType apiType = GPUScopeAPI::GPUScopeAPITypeDvx;  // of the last processed buffer
};

}  // namespace TRV
