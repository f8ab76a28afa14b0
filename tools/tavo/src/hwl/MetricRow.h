// The row format of the family profiles: one row per metric, as data. A row names its metric, lists the
// countables it reads and points at the free function that computes it.
#pragma once

#include <vector>

#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/Types.h"
#include "tools/tavo/src/core/Value.h"
#include "tools/tavo/src/hwl/Label.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace hwl {

struct CountableInput {
  const char* block;
  core::CountableID countable;
};

// Shorthands of the family tables: a row's type, and the key of a group heading.
namespace rows {
inline constexpr auto LABEL = core::Value::LABEL;
inline constexpr auto COUNT = core::Value::COUNT;
inline constexpr auto RATE = core::Value::RATE;
inline constexpr auto PERCENT = core::Value::PERCENT;
inline constexpr const char* kNone = Label::kKey;
}  // namespace rows

class FormulaMetric;
using Formula = double (*)(const FormulaMetric& m, double dt);

struct MetricRow {
  const char* name;
  const char* key;
  core::Value::Type type;
  const char* description;
  std::vector<CountableInput> inputs;  // declared with countableRequired, in order
  Formula formula;                     // null: a hwl::Label (no inputs, value 0)
};

// A metric computed by its row's formula. It keeps what the formula needs of its own catalogue from the
// moment it was defined: the backend's device (whose factors the formula reads) and its maximum GPU
// frequency. Two catalogues of one family thus never share each other's factors.
class FormulaMetric : public Metric {
 public:
  FormulaMetric(core::MetricID id, MetricsMonitor& monitor, const MetricRow& row, core::DeviceID device,
                double maxGpuFreq);

  double getComputedValue(double dt) override;

  // The input's sampled value (countableValue).
  double in(const char* block, core::CountableID countable) const { return countableValue(block, countable); }
  double maxGpuFreq() const { return maxGpuFreq_; }
  core::DeviceID device() const { return device_; }

 private:
  Formula formula_;
  core::DeviceID device_;
  double maxGpuFreq_;
};

// Appends the rows to the catalogue's profile with ids from its current size, each input declared in order.
void AddProfileRows(MetricsMonitor& monitor, const std::vector<MetricRow>& rows);

}  // namespace hwl
