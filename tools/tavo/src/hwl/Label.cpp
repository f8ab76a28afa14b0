/*
 * Turns a profile heading into a metric whose LABEL status keeps loadProfile from marking it
 * INVALID.
 */
#include "tools/tavo/src/hwl/Label.h"

namespace hwl {

Label::Label(int id, MetricsMonitor& monitor, const char* name, const char* description)
    : Metric(static_cast<core::MetricID>(id), monitor, name, description, kKey, core::Value::LABEL) {
  status = Metric::LABEL;
}

double Label::getComputedValue(double /*dt*/) { return 0.0; }

}  // namespace hwl
