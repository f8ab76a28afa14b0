// What the profiler core needs of the metric service: enabling a drawcall trace's metrics in a process,
// the metrics active there for the trace processor, and the renderer string. The service also takes the
// collector's realtime reports. The default object knows no metric and ignores the reports, so a core
// without a metric service still traces rendering stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collector/DVXShimConnectionDelegate.h"
#include "collector/MetricValueCalculator.h"

namespace TRV {
class DVXShimConnection;
}

namespace TProfiler {

// Capture types of the metric service: realtime, GPU scope, hardware trace.
enum MetricCaptureType : uint32_t {
  MetricAPICaptureTypeRealtime = 1,
  MetricAPICaptureTypeGpuScope = 2,
  MetricAPICaptureTypeTraceHW = 3,
};

// What the core reads of one metric; the texts live as long as the metric service.
struct MetricDescription {
  uint32_t id = 0;
  uint32_t captureMask = 0;  // 1 realtime, 2 GPU scope, 4 hardware trace
  const char* name = "";
  const char* description = "";
};

class MetricService : public TRV::MetricValueCalculator, public TRV::DVXShimConnectionMetricDelegate {
 public:
  // Without metrics nothing can be computed: no result is reported.
  void CalculateMetricValuesFromCountables(uint32_t /*captureType*/, const std::vector<TRV::MetricCountable>& /*counters*/,
                                           const std::vector<uint64_t>& /*values*/,
                                           const std::unordered_set<TRV::GPUGLMetric*>& /*metrics*/,
                                           uint64_t /*periodMicros*/,
                                           std::function<void(TRV::GPUGLMetric*, double)> /*result*/) override {}
  virtual void Initialize(TRV::DVXShimConnection* /*collector*/) {}
  virtual std::string GetRenderer() const { return std::string(); }
  // Null for an id the service does not know.
  virtual TRV::GPUGLMetric* GetGPUMetricByID(uint32_t /*id*/) { return nullptr; }
  virtual bool SetMetricActive(uint32_t /*pid*/, uint32_t /*captureType*/, TRV::GPUGLMetric* /*metric*/,
                               bool /*active*/) {
    return false;
  }
  virtual std::vector<TRV::GPUGLMetric*> GetMetricsActive(uint32_t /*pid*/, uint32_t /*captureType*/) { return {}; }
  virtual std::vector<TRV::GPUGLMetric*> GetSupportedTraceGPUMetricsList() { return {}; }
  // The metric records are the service's own; the core reads them only through this.
  virtual MetricDescription Describe(const TRV::GPUGLMetric* /*metric*/) const { return {}; }
};

}  // namespace TProfiler
