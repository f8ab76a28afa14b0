// Shared pieces of the trace processor tests: a metric calculator double, a recorder of the processor's
// log lines, and helpers that wrap synthetic chunks into capture buffers and run a processor over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "collector/GPUTraceProcessor.h"
#include "profiler/Logger.h"
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

namespace lumagrid::processor_test {

using lumagrid::testing::CaptureBufferWriter;
using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeCounterPair;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;
using lumagrid::testing::VkReportInfo;

// Metrics are opaque to the processor: distinct addresses are all it needs.
inline TRV::GPUGLMetric* MetricAt(int slot) {
  alignas(8) static char storage[4];
  return reinterpret_cast<TRV::GPUGLMetric*>(&storage[slot]);
}
inline TRV::GPUGLMetric* const kDeltaMetric = MetricAt(0);  // the second counter's value
inline TRV::GPUGLMetric* const kNanMetric = MetricAt(1);    // a value the calculator cannot give

class FakeMetricCalculator : public TRV::MetricValueCalculator {
 public:
  void CalculateMetricValuesFromCountables(uint32_t captureType, const std::vector<TRV::MetricCountable>& counters,
                                           const std::vector<uint64_t>& values,
                                           const std::unordered_set<TRV::GPUGLMetric*>& metrics, uint64_t periodMicros,
                                           std::function<void(TRV::GPUGLMetric*, double)> result) override {
    ++calls;
    lastCaptureType = captureType;
    lastPeriod = periodMicros;
    lastCounters = counters;
    if (metrics.count(kDeltaMetric) != 0 && values.size() > 1) result(kDeltaMetric, static_cast<double>(values[1]));
    if (metrics.count(kNanMetric) != 0) result(kNanMetric, std::nan(""));
  }

  int calls = 0;
  uint32_t lastCaptureType = 0;
  uint64_t lastPeriod = 0;
  std::vector<TRV::MetricCountable> lastCounters;
};

// Records every line the logger hands out, debug lines included, as "tag: message".
class LogRecorder : public CoreUtils::Logger::LogSink {
 public:
  LogRecorder() : LogSink(CoreUtils::LogLevelDebug) {}
  std::string GetName() const override { return "recorder"; }
  void Write(CoreUtils::LogLevel, const char* tag, const char* message) override {
    lines.push_back(std::string(tag) + ": " + message);
  }
  bool Has(const std::string& line) const { return std::count(lines.begin(), lines.end(), line) > 0; }
  std::vector<std::string> lines;
};

// Counters of every synthetic stream here: the GPU timestamp (600 ticks per microsecond) and one
// countable, group 5 countable 1.
inline const std::vector<GpuScopeCounterPair> kCounters = {{0, 0}, {5, 1}};
// Values at CPU time `micros` (no time marker, so GPU and CPU time coincide) with counter value c.
inline std::vector<uint64_t> At(uint64_t micros, uint64_t c) { return {micros * 600, c}; }

inline GpuScopeChunkWriter DvxChunk(uint32_t version = 15) {
  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Dvx, version);
  chunk.Header(kCounters, 1);
  return chunk;
}
inline GpuScopeChunkWriter TglChunk(uint32_t version = 17) {
  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Tgl, version);
  chunk.Header(kCounters);
  return chunk;
}

inline GpuScopeSurface SurfaceOf(uint32_t renderMode, uint32_t numBins = 1) {
  GpuScopeSurface s;
  s.width = 64;
  s.height = 32;
  s.renderTargets = 1;
  s.colorBits = 32;
  s.numBins = numBins;
  s.binWidth = 32;
  s.binHeight = 32;
  s.renderMode = renderMode;
  return s;
}

inline TRV::GPUTraceProcessorOptions CoreOptions() { return {true, false, false, true, true, ""}; }

// One processor, kept for several buffers, with the metric double and a log recorder.
class ProcessorHarness {
 public:
  explicit ProcessorHarness(TRV::GPUTraceProcessorOptions options = CoreOptions())
      : log(std::make_shared<LogRecorder>()), processor(metrics, "", options) {
    CoreUtils::Logger::Get().AddSink(log);
  }
  ~ProcessorHarness() { CoreUtils::Logger::Get().RemoveAllSinks(); }

  // The buffer is copied into storage of exactly its size, so that a read past it is caught.
  bool Run(const std::vector<uint8_t>& buffer, GPUScopeAPI::GPUScopeAPIType type,
           std::vector<TRV::GPUGLMetric*> active = {kDeltaMetric, kNanMetric}) {
    std::unique_ptr<char[]> copy(new char[std::max<size_t>(buffer.size(), 1)]);
    std::copy(buffer.begin(), buffer.end(), copy.get());
    return processor.ProcessData(active, type, copy.get(), buffer.size(), out);
  }
  bool RunDvx(const std::vector<GpuScopeChunkWriter>& chunks, uint64_t context = 0xC0) {
    CaptureBufferWriter buffer(1234, false, 0);
    for (const auto& chunk : chunks) buffer.Append(lumagrid::testing::MakeGlesReportToken(chunk.Bytes(), context));
    return Run(buffer.Bytes(), GPUScopeAPI::GPUScopeAPITypeDvx);
  }
  bool RunTgl(const std::vector<GpuScopeChunkWriter>& chunks, VkReportInfo info = {0xD0, 0xCB, 42, 1}) {
    CaptureBufferWriter buffer(1234, true, 0);
    for (const auto& chunk : chunks) buffer.Append(lumagrid::testing::MakeVkReportToken(chunk.Bytes(), info));
    return Run(buffer.Bytes(), GPUScopeAPI::GPUScopeAPITypeTgl);
  }
  const TRV::ContextData& Context(uint64_t id) {
    static const TRV::ContextData kMissing;
    auto found = out.contexts.find(id);
    EXPECT_NE(found, out.contexts.end()) << "no context " << id;
    return found == out.contexts.end() ? kMissing : found->second;
  }

  FakeMetricCalculator metrics;
  std::shared_ptr<LogRecorder> log;
  TRV::GPUTraceProcessor processor;
  TRV::TraceData out;
};

}  // namespace lumagrid::processor_test
