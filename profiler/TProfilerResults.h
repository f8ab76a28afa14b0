// The result sets behind the tp* records: each set owns every array its records point into, so a set
// can be moved or swapped whole while the pointers handed to clients stay valid.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "profiler/include/tprofiler.h"

namespace TProfiler {

// Combines the key's components into one hash; shared by both key kinds so that a context key and a
// trace-data key of the same context start from the same value.
uint64_t CombineKeyHash(int32_t pid, std::initializer_list<uint64_t> components);

struct UniqueContextKey {
  int32_t pid = 0;
  uint64_t contextID = 0;
  bool operator==(const UniqueContextKey& o) const { return pid == o.pid && contextID == o.contextID; }
};

struct UniqueTraceDataKey {
  int32_t pid = 0;
  uint64_t contextID = 0;
  uint64_t index = 0;
  bool operator==(const UniqueTraceDataKey& o) const {
    return pid == o.pid && contextID == o.contextID && index == o.index;
  }
};

struct UniqueKeyHash {
  size_t operator()(const UniqueContextKey& k) const { return CombineKeyHash(k.pid, {k.contextID}); }
  size_t operator()(const UniqueTraceDataKey& k) const { return CombineKeyHash(k.pid, {k.contextID, k.index}); }
};

template <typename T>
using ContextStore = std::unordered_map<UniqueContextKey, std::vector<T>, UniqueKeyHash>;
template <typename T>
using TraceDataStore = std::unordered_map<UniqueTraceDataKey, std::vector<T>, UniqueKeyHash>;

// Clients read a null pointer for an empty array.
template <typename T>
const T* DataOrNull(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

struct RenderingStagesData {
  std::vector<tpRenderingStagesContext> contexts;
  ContextStore<tpRenderingStagesSurface> surfaces;
  ContextStore<tpVulkanAPITrace> queueSubmissions;
  ContextStore<tpSurfaceStage> contextStages;
  TraceDataStore<tpSurfaceCmdBufferFlag> cmdBufferFlags;
  TraceDataStore<tpSurfaceStage> surfaceStages;
  // The command-buffer handles of every queue submission above.
  std::deque<std::vector<uint64_t>> commandBufferHandles;

  void Clear() { *this = RenderingStagesData(); }
};

struct DrawcallData {
  // One drawcall's values, at the index of their metric in `metricIDs`; NaN where a drawcall carries no
  // value for a metric. `record` points into `drawcalls`, whose lists never change once stored.
  struct Values {
    tpDrawcall* record = nullptr;
    std::vector<double> values;
  };

  std::vector<tpDrawcallContext> contexts;
  std::vector<uint32_t> metricIDs;
  ContextStore<tpFrame> frames;
  TraceDataStore<tpDrawcall> drawcalls;
  std::deque<Values> values;

  void Clear() { *this = DrawcallData(); }
  // Index of `id` in metricIDs, appending it when first met.
  size_t MetricIndex(uint32_t id);
  // Grows every value array to the metric count so that clients may read numMetrics values from each.
  void PadValues();
};

}  // namespace TProfiler
