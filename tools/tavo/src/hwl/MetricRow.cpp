/*
 * Turns table rows into metrics of a catalogue: a row with a formula becomes a FormulaMetric with
 * its inputs declared, one without becomes a Label. Evaluation later calls the row's function with
 * the metric itself as argument.
 */
#include "tools/tavo/src/hwl/MetricRow.h"

#include "tools/tavo/src/hwl/Label.h"

namespace hwl {

FormulaMetric::FormulaMetric(core::MetricID id, MetricsMonitor& monitor, const MetricRow& row,
                             core::DeviceID device, double maxGpuFreq)
    : Metric(id, monitor, row.name, row.description, row.key, row.type),
      formula_(row.formula),
      device_(device),
      maxGpuFreq_(maxGpuFreq) {}

double FormulaMetric::getComputedValue(double dt) { return formula_(*this, dt); }

void AddProfileRows(MetricsMonitor& monitor, const std::vector<MetricRow>& rows) {
  core::PerformanceMonitor& backend = monitor.getPerformanceMonitor();
  // Read once, when the rows are defined: a catalogue keeps the ceiling it was built with.
  const double maxGpuFreq = backend.getMaxGpuFreq();
  for (const MetricRow& row : rows) {
    // addProfileMetric accepts only an id equal to the current size.
    const auto id = static_cast<core::MetricID>(monitor.numMetrics());
    if (row.formula == nullptr) {
      monitor.addProfileMetric(*new Label(static_cast<int>(id), monitor, row.name, row.description));
      continue;
    }
    auto* metric = new FormulaMetric(id, monitor, row, backend.getDeviceId(), maxGpuFreq);
    // A failed declaration does not stop the row: the metric is still added, without inputs, and
    // loadProfile marks it INVALID.
    for (const CountableInput& input : row.inputs) metric->countableRequired(input.block, input.countable);
    monitor.addProfileMetric(*metric);
  }
}

}  // namespace hwl
