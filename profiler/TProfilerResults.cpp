/*
 * Hashes the result-set keys and keeps the drawcall value arrays as long as the growing metric
 * list.
 */
#include "profiler/TProfilerResults.h"

#include <algorithm>
#include <cmath>

namespace TProfiler {

uint64_t CombineKeyHash(int32_t pid, std::initializer_list<uint64_t> components) {
  constexpr uint64_t kSeed = 0x1B463AC2u;
  uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(pid)) + kSeed;
  for (uint64_t v : components) h = (v + kSeed + (h << 6) + (h >> 2)) ^ h;
  return h;
}

size_t DrawcallData::MetricIndex(uint32_t id) {
  auto it = std::find(metricIDs.begin(), metricIDs.end(), id);
  if (it != metricIDs.end()) return static_cast<size_t>(it - metricIDs.begin());
  metricIDs.push_back(id);
  return metricIDs.size() - 1;
}

void DrawcallData::PadValues() {
  for (Values& v : values) {
    if (v.values.size() >= metricIDs.size()) continue;
    v.values.resize(metricIDs.size(), std::nan(""));
    // Resizing may move the array, so the record's pointer is refreshed; with three metrics, a
    // one-value array gains two NaNs.
    v.record->metricValues = DataOrNull(v.values);
  }
}

}  // namespace TProfiler
