/*
 * Ties a metric to the backend countables it reads and guards its evaluation. Inputs are declared
 * while the catalogue is built; getValue then checks that each input is valid before it runs the
 * subclass's formula. The countables stay the backend's and may be shared, so a metric holds bare
 * pointers and frees none of them.
 */
#include "tools/tavo/src/hwl/Metric.h"

#include <algorithm>

#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/core/util/Lookup.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace hwl {

Metric::Metric(core::MetricID id, MetricsMonitor& monitor, const char* name, const char* description,
               std::string key, core::Value::Type type)
    : core::Value(id, type, name ? name : ""),
      monitor(&monitor),
      description(description ? description : ""),
      key(std::move(key)) {}

Metric::~Metric() = default;

bool Metric::countableRequired(const char* block, core::CountableID countable) {
  core::Countable* input =
      block ? monitor->getPerformanceMonitor().getCountable(std::string(block), countable) : nullptr;
  if (input == nullptr) {
    usable = false;
    countables.clear();
    return false;
  }
  // One failed declaration is final: inputs that do exist are refused afterwards too, so the list
  // stays empty.
  if (!usable) return false;
  if (!isCountableDeclared(*input)) countables.push_back(input);
  return true;
}

bool Metric::validateCountable(const char* block, core::CountableID /*countable*/) {
  if (block && monitor->getPerformanceMonitor().isBlockValid(block)) return true;
  usable = false;
  countables.clear();
  return false;
}

bool Metric::isCountableDeclared(const core::Countable& countable) const {
  return std::find(countables.begin(), countables.end(), &countable) != countables.end();
}

double Metric::countableValue(const char* block, core::CountableID countable) const {
  const core::Countable* input =
      block ? monitor->getPerformanceMonitor().getCountable(std::string(block), countable) : nullptr;
  if (input == nullptr || !isCountableDeclared(*input) || !input->valid) return -1.0;
  return static_cast<double>(input->value);
}

core::Countable* Metric::getCountable(size_t index) const { return util::ItemAt(countables, index); }

const char* Metric::getValidationName(uint32_t status) {
  static const char* const kNames[] = {"AVAILABLE", "UNAVAILABLE", "SELECTED", "ERROR", "INVALID", "LABEL"};
  // The bound guards the table: a status of 6 or above reads as UNKNOWN.
  return status < sizeof(kNames) / sizeof(kNames[0]) ? kNames[status] : "UNKNOWN";
}

double Metric::getValue(double dt) {
  // Each declared input is checked itself rather than looked up again by its id: where the hardware
  // numbering has gaps a countable's id is not its position, and the lookup would find another countable.
  for (const core::Countable* input : countables) {
    if (!input->valid) return -1.0;
  }
  return getComputedValue(dt);
}

double Metric::getValue(double dt, const std::vector<uint64_t>& values) {
  // A wrong number of values is refused before any write, so the shared countables keep what they
  // held.
  if (values.size() != countables.size()) return -1.0;
  for (size_t i = 0; i < values.size(); ++i) {
    countables[i]->value = values[i];
    countables[i]->valid = true;
  }
  return getValue(dt);
}

double Metric::percent(double ratio) {
  const double p = ratio * 100;
  // Only the open range from 100 to 103 is pulled down: a ratio of 1.02 gives 100, while 1.05
  // stays 105. NaN fails both comparisons and passes through.
  return p > 100 && p < 103 ? 100 : p;
}

}  // namespace hwl
