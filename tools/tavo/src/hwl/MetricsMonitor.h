// The metric catalogue over one backend monitor: the profile of the GPU family of the backend's device
// (every metric, numbered densely from 0 in definition order, headings included) and the metrics a client
// has activated.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/core/Types.h"
#include "tools/tavo/src/hwl/Metric.h"

namespace hwl {

class MetricsMonitor {
 public:
  explicit MetricsMonitor(core::PerformanceMonitor& backend);
  ~MetricsMonitor();  // deletes the profile
  MetricsMonitor(const MetricsMonitor&) = delete;
  MetricsMonitor& operator=(const MetricsMonitor&) = delete;

  // Takes ownership. The metric's id must be the next free one; any other is refused with a diagnostic on
  // standard output and deleted (the profile's ids are its positions), and the result is false.
  bool addProfileMetric(Metric& metric);
  // Defines the profile of the backend's device family; metrics left without inputs become INVALID.
  // False for a device outside every family, for an empty profile, or when no metric with inputs remains.
  // A profile already loaded is kept as it is (its statuses are checked again).
  bool loadProfile();

  // Null when there is none.
  Metric* getMetric(core::MetricID id) const;
  // All ASCII digits: a decimal id (one too large for an id matches nothing); else the first metric in id
  // order whose key, then display name, equals the text exactly.
  Metric* getMetric(const std::string& text) const;
  // Whether a key or display name equals the text (no digit rule).
  bool isMetricAvailable(std::string text) const;
  size_t numMetrics() const { return profile_.size(); }

  // Activates the metric: places its inputs on the backend's counters (SELECTED), or marks it ERROR when
  // that fails or it cannot be activated. The metric is appended to the active list in every case.
  bool addActiveMetric(Metric& metric);
  // Null beyond the list.
  Metric* getActiveMetric(size_t index) const;
  size_t numActiveMetrics() const { return active_.size(); }
  // False when any metric is ERROR or INVALID; every AVAILABLE metric whose inputs no longer fit beside
  // the placed ones becomes UNAVAILABLE.
  bool validateMetrics();
  // Deletes the profile and empties both lists.
  void clearMetrics();

  core::PerformanceMonitor& getPerformanceMonitor() const { return backend_; }

 private:
  core::PerformanceMonitor& backend_;
  std::vector<Metric*> profile_;  // owned; position = id
  std::vector<Metric*> active_;   // into the profile, in activation order; repeats allowed
};

}  // namespace hwl
