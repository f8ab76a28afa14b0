// A derived metric: a value computed from the sampled values of the countables it declares, over a sample
// of dt seconds. Each metric belongs to one catalogue (hwl::MetricsMonitor) and reads the countables of
// that catalogue's backend monitor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/Types.h"
#include "tools/tavo/src/core/Value.h"

namespace hwl {

class MetricsMonitor;

class Metric : public core::Value {
 public:
  // The C records carry the status as an int. Within a metric, LABEL names this status; the value type
  // of a heading is core::Value::LABEL.
  enum Validation : uint32_t {
    AVAILABLE = 0,    // defined with inputs; may be activated
    UNAVAILABLE = 1,  // its inputs no longer fit beside the active metrics
    SELECTED = 2,     // activated, every input placed on a hardware counter
    ERROR = 3,        // an activation failed
    INVALID = 4,      // no usable input on this device
    LABEL = 5,        // a group heading
  };

  Metric(core::MetricID id, MetricsMonitor& monitor, const char* name, const char* description, std::string key,
         core::Value::Type type);
  ~Metric() override;
  Metric(const Metric&) = delete;
  Metric& operator=(const Metric&) = delete;

  // Offline evaluation: values[i] becomes input i's value (and marks it valid), then as getValue(dt).
  // -1.0 when the number of values is not the number of inputs. The countables are the backend's, so
  // other metrics that share them see the values too.
  virtual double getValue(double dt, const std::vector<uint64_t>& values);
  // The formula over the inputs' current values.
  virtual double getComputedValue(double dt) = 0;

  // Declares an input. A block or countable the backend lacks makes the metric unusable and drops every
  // input declared so far: a metric ends with all of its inputs or none.
  bool countableRequired(const char* block, core::CountableID countable);
  // True when the backend has a block of that name; otherwise the metric becomes unusable as above.
  bool validateCountable(const char* block, core::CountableID countable);
  bool isCountableDeclared(const core::Countable& countable) const;
  // An input's sampled value; -1.0 when it is not declared or the backend did not accept it.
  double countableValue(const char* block, core::CountableID countable) const;
  // The index-th input; null beyond the list.
  core::Countable* getCountable(size_t index) const;
  size_t numCountables() const { return countables.size(); }

  static const char* getValidationName(uint32_t status);
  const char* getValidationName() const { return getValidationName(status); }

  // -1.0 as soon as an input reads -1.0 (undeclared or not accepted by the backend); else the formula.
  double getValue(double dt);

  // ratio × 100, with values just above 100 (below 103) read as 100: counters sampled a little apart can
  // overshoot a ratio that cannot exceed 1.
  static double percent(double ratio);

  MetricsMonitor* monitor;  // the catalogue the metric belongs to; not owned
  bool usable = true;       // false once a required block or countable is missing on this device
  std::string description;
  Validation status = AVAILABLE;
  std::vector<core::Countable*> countables;  // the inputs in declaration order, each once; the backend's
  std::string key;
};

}  // namespace hwl
