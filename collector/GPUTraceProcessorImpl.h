// The trace processor's private state: it is the parser's delegate, builds the records of one report in
// a scratch context and commits them to the output after the report parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/GPUTimestampCorrelation.h"
#include "collector/GPUTraceProcessor.h"
#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserDelegate.h"
#include "profiler/Logger.h"

namespace TRV {

inline constexpr const char* kTraceProcessorTag = "GPUTraceProcessor";

#define TRACE_PROCESSOR_LOG(level, ...) \
  ::CoreUtils::Logger::Get().WriteFormatted(::CoreUtils::level, ::TRV::kTraceProcessorTag, __VA_ARGS__)

// Matches the drawcalls of every bin of the current surface to per-surface drawcalls by their order in
// the stages of the surface's first bins.
class DrawcallSurfaceMetricsGeneral {
 public:
  explicit DrawcallSurfaceMetricsGeneral(GPUTraceProcessor::Impl* processor) : processor(processor) {}
  void operator()();

 private:
  void AddAsyncCompute(GpuTraceSurface& surface);
  void AddClears(GpuTraceSurface& surface);
  void AddDrawcalls(GpuTraceSurface& surface);
  uint64_t MakeDrawcall(GpuTraceSurface& surface, const GpuTraceBinnedDrawcall& binned);
  void AccumulateDrawcallCounters(uint64_t drawcallIndex, uint64_t binnedIndex);

  GPUTraceProcessor::Impl* processor;
  std::vector<uint64_t> asyncDrawcalls;
  std::vector<uint64_t> clearDrawcalls;
  std::vector<uint64_t> mainDrawcalls;
  bool clearsInVizPass = false;
};

// Matches the drawcalls of the current surface by the draw id the stream carries.
class DrawcallSurfaceMetricsDrawID {
 public:
  explicit DrawcallSurfaceMetricsDrawID(GPUTraceProcessor::Impl* processor) : processor(processor) {
    byDrawId.max_load_factor(1.0f);
  }
  void operator()();

 private:
  void AccumulateDrawcallCounters(const GpuTraceBinnedDrawcall& binned);

  GPUTraceProcessor::Impl* processor;
  std::unordered_map<uint64_t, GpuTraceDrawcall> byDrawId;
};

class GPUTraceProcessor::Impl : public GPUScopeAPI::GPUScopeParserDelegate {
 public:
  Impl(MetricValueCalculator& metricAPI, const std::string& gpuModel, const GPUTraceProcessorOptions& options);

  bool ProcessData(const std::vector<GPUGLMetric*>& activeMetrics, GPUScopeAPI::GPUScopeAPIType apiType, char* data,
                   size_t size, TraceData& out);

  // Records of the GL ES stream, and those of the Vulkan stream after translation.
  void ProcessDvxGpuScopeHeader(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeHeaderStruct*) override;
  void ProcessDvxStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeStagePacketStruct*) override;
  void ProcessDvxDrawcall(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeDrawcallPacketStruct*) override;
  void ProcessDvxSurface(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeSurfacePacketStruct*) override;
  void ProcessDvxProgram(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeProgramPacketStruct*) override;
  void ProcessDvxMarker(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeMarkerPacketStruct*) override;
  void ProcessDvxData(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::DvxGpuScopeDataPacketStruct*) override;
  // The Vulkan stream's records, translated into the GL ES form.
  void ProcessTglGpuScopeHeader(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeHeaderStruct*) override;
  void ProcessTglStage(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeStagePacketStruct*) override;
  void ProcessTglDrawcall(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeDrawcallPacketStruct*) override;
  void ProcessTglSurface(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeSurfacePacketStruct*) override;
  void ProcessTglData(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::TglGpuScopeDataPacketStruct*) override;
  void ProcessParserError(GPUScopeAPI::GPUScopeParser*, const GPUScopeAPI::GpuScopeParserErrorStruct*) override;

  // For the matching callables: the current surface of the report, or null.
  GpuTraceSurface* CurrentSurface();
  // Scratch records by their output index; null when the index is not one of this report's.
  GpuTraceStage* ScratchStage(uint64_t index);
  GpuTraceBinnedDrawcall* ScratchBinnedDrawcall(uint64_t index);
  GpuTraceDrawcall* ScratchDrawcall(uint64_t index);
  GpuTraceBinData* ScratchBin(uint64_t index);
  bool HasScratchBinnedDrawcalls() const { return !scratch.binnedDrawcalls.empty(); }

  uint64_t AddDrawcall(GpuTraceDrawcall record);
  void ProcessMetrics(const std::vector<uint64_t>& values, std::unordered_map<GPUGLMetric*, double>& metricValues);
  // dst[i] += src[i] over the current counters, a missing entry counting as 0.
  void AddInto(std::vector<uint64_t>& dst, const std::vector<uint64_t>& src) const;

 private:
  // One report: its head's fields and where its GPU-scope data lies.
  struct Report {
    uint64_t context = 0;
    bool vulkan = false;
    uint64_t commandBuffer = 0;
    uint32_t callIndex = 0;
    char* chunk = nullptr;
    size_t length = 0;
  };

  struct PreemptionState {
    uint32_t savedStageType = 0;
    uint32_t savedBinnedStage = 0;
    uint32_t savedBinnedDrawtype = 0;
    uint64_t savedTime = 0;
    std::vector<uint64_t> savedValues;
    bool savedHadDrawcall = false;
  };

  struct CurrentBin {
    uint64_t index = kNoTraceIndex;
    std::vector<uint64_t> stageIndices;
    std::vector<uint64_t> binnedDrawcallIndices;
  };

  // Intake.
  void WalkReports(char* data, size_t size, bool vulkan);
  void ProcessReport(GPUScopeAPI::GPUScopeParser& parser, char* data, const Report& report, uint32_t chunkNumber);
  void PreProcess(const Report& report);
  void PostProcess();
  void CommitContextData();
  void WriteBinaryDump(const char* format, const void* bytes, size_t size, uint32_t chunkNumber);
  std::string DumpPath(const char* format, uint32_t chunkNumber) const;

  // Records.
  void ProcessCounters(const std::vector<uint64_t>& values);
  void SavePreemptionState(const std::vector<uint64_t>& values);
  void StoreStage();
  bool CloseOpenPreemptStage(const std::vector<uint64_t>& values);
  void StoreBin();
  void EndCurrentSurface();
  void ProcessDrawcallStageMetrics();
  void ResetStage();
  void ResetBinnedDrawcall();
  void BeginBinnedDrawcall(uint32_t stage, const std::vector<uint64_t>& values);
  uint64_t AddStage(GpuTraceStage record);
  uint64_t AddSurface(GpuTraceSurface record);
  uint64_t AddBinnedDrawcall(GpuTraceBinnedDrawcall record);
  // a[i] - b[i] over the current counters, wrapping, a missing entry counting as 0.
  std::vector<uint64_t> Difference(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) const;

  GPUTraceProcessorOptions options;
  TraceData* output = nullptr;
  std::string gpuModel;
  uint32_t processId = 0;
  MetricValueCalculator& metricAPI;
  std::unordered_set<GPUGLMetric*> activeMetrics;
  GPUTimestampCorrelation correlation{0};
  GPUScopeAPI::GPUScopeAPIType apiType = GPUScopeAPI::GPUScopeAPITypeDvx;
  uint32_t dumpNumber = 0;
  size_t bufferSize = 0;
  char* buffer = nullptr;

  std::vector<uint64_t> counters;
  ContextData scratch;
  std::vector<uint32_t> pendingMarkers;
  std::vector<GPUScopeAPI::DvxGpuScopeDataPacketStruct> pendingDataPackets;
  uint64_t currentSurface = kNoTraceIndex;
  GpuTraceStage currentStage;
  GpuTraceBinnedDrawcall currentBinnedDrawcall;
  CurrentBin currentBin;
  uint32_t stageState = 0;  // 0 idle, 1 open (header seen), 2 closed (footer seen)
  uint32_t submissionID = 0xFFFFFFFFu;
  uint64_t commandBuffer = 0;
  uint64_t now = 0;
  uint64_t surfaceBase = 0;
  uint64_t stageBase = 0;
  uint64_t binnedDrawcallBase = 0;
  uint64_t drawcallBase = 0;
  uint64_t binBase = 0;
  PreemptionState preemption;
  std::function<void()> matchDrawcalls;
  bool matchingChosen = false;
};

}  // namespace TRV
