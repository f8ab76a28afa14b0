// What the trace processor needs of the metric service: metric values computed from measured counter
// values. The metric service implements it; the processor holds it by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace TRV {

struct GPUGLMetric;  // one metric catalogue entry, owned by the metric service

// A measured hardware counter handed to the calculation.
struct MetricCountable {
  uint32_t group = 0;
  uint32_t countable = 0;
};

// Capture type of the GPU-scope trace's metrics.
inline constexpr uint32_t kMetricCaptureTypeGpuScope = 2;

class MetricValueCalculator {
 public:
  virtual ~MetricValueCalculator() = default;

  // values[i] is the reading of counters[i]; result is called once per metric of `metrics` that the
  // counters allow computing, over a period of periodMicros.
  virtual void CalculateMetricValuesFromCountables(uint32_t captureType, const std::vector<MetricCountable>& counters,
                                                   const std::vector<uint64_t>& values,
                                                   const std::unordered_set<GPUGLMetric*>& metrics,
                                                   uint64_t periodMicros,
                                                   std::function<void(GPUGLMetric*, double)> result) = 0;
};

}  // namespace TRV
