// A group heading among the metrics of a profile: its name is the group's title, its description the
// group's text. It has no inputs and always reads 0.
#pragma once

#include "tools/tavo/src/hwl/Metric.h"

namespace hwl {

class Label : public Metric {
 public:
  static constexpr const char* kKey = "METRIC_UNDEFINED";

  Label(int id, MetricsMonitor& monitor, const char* name, const char* description);
  double getComputedValue(double dt) override;
};

}  // namespace hwl
