/*
 * Owns a profile of metrics and tracks which of them are active on the backend's counters.
 * loadProfile fills the list through the family profiles and settles which metrics are usable;
 * addActiveMetric then places inputs, and validateMetrics marks those that no longer fit. A
 * metric's id is its position in the list, which lookups by number rely on. The status field
 * carries the state between these steps.
 */
#include "tools/tavo/src/hwl/MetricsMonitor.h"

#include <stdio.h>

#include "tools/tavo/src/core/AssignedCounters.h"
#include "tools/tavo/src/core/util/Lookup.h"
#include "tools/tavo/src/core/util/Strings.h"
#include "tools/tavo/src/hwl/HardwareProfile.h"

namespace hwl {
namespace {

bool Matches(const Metric& metric, const std::string& text) { return metric.key == text || metric.name == text; }

// Offers every input to the assignment; false when any is refused. Without an assignment (the offline
// monitor) nothing can be placed.
bool PlaceInputs(core::AssignedCounters* counters, const Metric& metric, bool stopAtRefusal) {
  bool placed = true;
  for (core::Countable* input : metric.countables) {
    if (counters == nullptr || !counters->assignCounter(*input)) {
      placed = false;
      if (stopAtRefusal) break;
    }
  }
  return placed;
}

}  // namespace

MetricsMonitor::MetricsMonitor(core::PerformanceMonitor& backend) : backend_(backend) {}

MetricsMonitor::~MetricsMonitor() { clearMetrics(); }

bool MetricsMonitor::addProfileMetric(Metric& metric) {
  if (metric.id != profile_.size()) {
    printf("Metric %llu \"%s\" refused: the next metric id is %zu\n", static_cast<unsigned long long>(metric.id),
           metric.name.c_str(), profile_.size());
    // The catalogue takes ownership even when it refuses, so the caller's reference is dangling
    // after a false result.
    delete &metric;
    return false;
  }
  profile_.push_back(&metric);
  return true;
}

bool MetricsMonitor::loadProfile() {
  // The profile's ids count from 0: defining the family again would append a second copy of it.
  if (profile_.empty() && !HardwareProfile::isDeviceSupported(*this)) return false;
  if (profile_.empty()) return false;
  bool anyUsable = false;
  for (Metric* metric : profile_) {
    // Skips headings, and on a repeated call leaves alone the metrics that are already selected or
    // failed.
    if (metric->status != Metric::AVAILABLE) continue;
    if (metric->countables.empty()) {
      metric->status = Metric::INVALID;
    } else {
      anyUsable = true;
    }
  }
  return anyUsable;
}

Metric* MetricsMonitor::getMetric(core::MetricID id) const { return util::ItemAt(profile_, id); }

Metric* MetricsMonitor::getMetric(const std::string& text) const {
  uint32_t id = 0;
  // Decimal text counts as an id only and is not tried as a key or name afterwards;
  // isMetricAvailable, by contrast, compares text alone.
  if (util::ParseDecimal(text, &id)) return getMetric(id);
  for (Metric* metric : profile_) {
    if (Matches(*metric, text)) return metric;
  }
  return nullptr;
}

bool MetricsMonitor::isMetricAvailable(std::string text) const {
  for (const Metric* metric : profile_) {
    if (Matches(*metric, text)) return true;
  }
  return false;
}

bool MetricsMonitor::addActiveMetric(Metric& metric) {
  bool result = false;
  switch (metric.status) {
    case Metric::AVAILABLE:
      metric.status = Metric::SELECTED;
      // Inputs placed before a refusal stay placed: the assignment has no way back.
      result = PlaceInputs(backend_.getAssignedCounters(), metric, false);
      if (!result) metric.status = Metric::ERROR;
      break;
    case Metric::SELECTED:
      result = true;
      break;
    case Metric::UNAVAILABLE:
    case Metric::LABEL:
      metric.status = Metric::ERROR;
      break;
    default:
      break;
  }
  // The metric joins the active list whatever the outcome, and again on each repeated call, so the
  // list can hold failed metrics and duplicates.
  active_.push_back(&metric);
  return result;
}

Metric* MetricsMonitor::getActiveMetric(size_t index) const { return util::ItemAt(active_, index); }

bool MetricsMonitor::validateMetrics() {
  bool valid = true;
  core::AssignedCounters* placed = backend_.getAssignedCounters();
  for (Metric* metric : profile_) {
    if (metric->status == Metric::ERROR || metric->status == Metric::INVALID) valid = false;
    if (metric->status != Metric::AVAILABLE) continue;
    // A fresh clone per metric tests each one alone against what is placed now, without the trials
    // of the metrics before it. With no assignment at all, an available metric that has inputs
    // becomes UNAVAILABLE.
    core::AssignedCounters* trial = placed ? placed->clone() : nullptr;
    if (!PlaceInputs(trial, *metric, true)) metric->status = Metric::UNAVAILABLE;
    delete trial;
  }
  return valid;
}

void MetricsMonitor::clearMetrics() {
  // Only the profile list owns metrics; the active list holds plain pointers and is emptied along
  // with it.
  for (Metric* metric : profile_) delete metric;
  profile_.clear();
  active_.clear();
}

}  // namespace hwl
