// Samples metrics that the kernel publishes as text file nodes; today only the GPU's current clock.
// Nothing in the layer drives it: it is here so a client can read the GPU clock without the counter
// library. Single-threaded: a caller uses one collector from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TProfiler {

class FSNodeCollector {
 public:
  struct MetricProperties {
    uint32_t id;
    std::string name;
    std::string description;

    // What look-ups of a metric that is not offered return.
    static const MetricProperties Null;
  };

  struct MetricData {
    uint32_t id;
    double value;
  };

  FSNodeCollector();
  virtual ~FSNodeCollector();
  FSNodeCollector(const FSNodeCollector&) = delete;
  FSNodeCollector& operator=(const FSNodeCollector&) = delete;

  // Offers "GPU Frequency" when one of the clock nodes can be opened; true even when none can.
  bool Initialize();
  bool IsInitialized() const;
  bool Shutdown();

  const std::vector<MetricProperties>& GetAvailableMetrics() const;
  const MetricProperties& GetMetricProperties(uint32_t id) const;

  // Adds the offered ids among `ids` to the monitored list (repeats included); true when something is
  // monitored.
  bool StartMonitoringMetrics(const std::vector<uint32_t>& ids);
  bool StopMonitoringMetrics();
  // One value per monitored id, read afresh from its node; 0 for a node that cannot be read.
  bool GetMetricValues(std::vector<MetricData>& out);

 private:
  struct Impl;
  Impl* impl;
};

}  // namespace TProfiler
