// The total that belongs to each per-second metric of the counter library. Traces report a count over
// a drawcall or a stage, where a rate means little, so the metric service lists the total instead.
#pragma once

#include <string>

namespace TRV {

struct RateTotalMetricRow {
  const char* rateName;  // the counter library's name of the per-second metric
  const char* rateDescription;
  const char* totalName;
  const char* totalDescription;
};

inline constexpr int kRateTotalMetricRowCount = 18;

// The constant table, in row order; readers need no lock.
extern const RateTotalMetricRow RateTotalMetricTable[kRateTotalMetricRowCount];

// The first row whose rate name equals `rateName` exactly (case and spacing count), or null.
const RateTotalMetricRow* FindRateTotalMetric(const std::string& rateName);

}  // namespace TRV
