// Fuzz entry for the trace processor's intake of capture buffers: any bytes as a capture buffer of the
// Vulkan layer's or of a GL ES driver shim's report layout (the header's marker decides), through the
// parsers to the surfaces, rendering stages, drawcalls and bins, processed twice into one result (the
// second buffer appends to the contexts of the first). The result is checked: every record's index is
// its position in its list, and every reference between records points into its list.
//
// Input: byte 0 sets the processor up (bit 0: the stream kind, 0 Dvx, 1 Tgl; bits 1 to 3: the GPU
// model; bit 4: match drawcalls by draw id; bit 5: merge stages; bit 6: no active metrics); the rest is
// the capture buffer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "collector/GPUTraceProcessor.h"

namespace {

const char* const kModels[] = {"Corvane (TM) 205", "Corvane (TM) 330", "Corvane (TM) 430", "Corvane (TM) 530",
                               "Corvane (TM) 640", "Corvane (TM) 730", "",                 "Other"};

// Metrics are opaque to the processor: distinct addresses are all it needs.
alignas(8) char metricStorage[2];
TRV::GPUGLMetric* const kFirstMetric = reinterpret_cast<TRV::GPUGLMetric*>(&metricStorage[0]);
TRV::GPUGLMetric* const kSecondMetric = reinterpret_cast<TRV::GPUGLMetric*>(&metricStorage[1]);

// Answers every metric from the counter values it is given, NaN among them.
class ValueEcho : public TRV::MetricValueCalculator {
 public:
  void CalculateMetricValuesFromCountables(uint32_t, const std::vector<TRV::MetricCountable>& counters,
                                           const std::vector<uint64_t>& values,
                                           const std::unordered_set<TRV::GPUGLMetric*>& metrics,
                                           uint64_t periodMicros,
                                           std::function<void(TRV::GPUGLMetric*, double)> result) override {
    if (counters.size() != values.size()) Fail("counters and values differ in number");
    for (TRV::GPUGLMetric* m : metrics) {
      result(m, m == kFirstMetric && !values.empty() ? static_cast<double>(values.back()) / (periodMicros + 1)
                                                     : std::nan(""));
    }
  }
  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "trace processor: %s\n", what);
    abort();
  }
};

template <typename Record>
void CheckPositions(const std::vector<Record>& records, const char* what) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].index != i) {
      std::fprintf(stderr, "trace processor: %s %zu has index %llu\n", what, i,
                   static_cast<unsigned long long>(records[i].index));
      abort();
    }
  }
}

void CheckRefs(const std::vector<uint64_t>& refs, size_t limit, const char* what) {
  for (uint64_t r : refs) {
    if (r >= limit) {
      std::fprintf(stderr, "trace processor: %s reference %llu of %zu\n", what, static_cast<unsigned long long>(r),
                   limit);
      abort();
    }
  }
}

void Check(const TRV::TraceData& out) {
  for (const auto& [id, c] : out.contexts) {
    if (c.contextID != id) ValueEcho::Fail("context filed under another id");
    CheckPositions(c.surfaces, "surface");
    CheckPositions(c.stages, "stage");
    CheckPositions(c.binnedDrawcalls, "binned drawcall");
    CheckPositions(c.drawcalls, "drawcall");
    CheckPositions(c.bins, "bin");
    for (const auto& s : c.surfaces) {
      CheckRefs(s.stageIndices, c.stages.size(), "surface stage");
      CheckRefs(s.binIndices, c.bins.size(), "surface bin");
      CheckRefs(s.drawcallIndices, c.drawcalls.size(), "surface drawcall");
    }
    for (const auto& s : c.stages) CheckRefs(s.binnedDrawcallIndices, c.binnedDrawcalls.size(), "stage drawcall");
    for (const auto& d : c.drawcalls) CheckRefs(d.binnedDrawcallIndices, c.binnedDrawcalls.size(), "drawcall bin");
    for (const auto& b : c.bins) {
      CheckRefs(b.stageIndices, c.stages.size(), "bin stage");
      CheckRefs(b.binnedDrawcallIndices, c.binnedDrawcalls.size(), "bin drawcall");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  const auto type = (setup & 1) ? GPUScopeAPI::GPUScopeAPITypeTgl : GPUScopeAPI::GPUScopeAPITypeDvx;
  TRV::GPUTraceProcessorOptions options;
  options.useDrawID = (setup & 0x10) != 0;
  options.mergeStages = (setup & 0x20) != 0;
  std::vector<TRV::GPUGLMetric*> active;
  if ((setup & 0x40) == 0) active = {kFirstMetric, kSecondMetric};
  ValueEcho metrics;
  TRV::GPUTraceProcessor processor(metrics, kModels[(setup >> 1) & 7], options);
  TRV::TraceData out;
  // An exactly sized copy: a read past the buffer is a heap overflow the sanitizer reports.
  const size_t bufferSize = size - 1;
  std::unique_ptr<char[]> buffer(new char[bufferSize == 0 ? 1 : bufferSize]);
  for (int pass = 0; pass < 2; ++pass) {
    if (bufferSize != 0) std::memcpy(buffer.get(), data + 1, bufferSize);
    processor.ProcessData(active, type, buffer.get(), bufferSize, out);
    Check(out);
  }
  return 0;
}
