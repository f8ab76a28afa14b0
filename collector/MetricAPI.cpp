// The switchboard half of the metric service: which metrics are active per process, the counters they
// hold switched on at the process, realtime values, and metric values computed from measured counters.
#include "collector/MetricAPI.h"

#include <algorithm>

#include "collector/CollectorLog.h"
#include "collector/DVXShimConnection.h"
#include "collector/GPUUtils.h"
#include "platform/android/properties.h"

namespace TRV {

namespace {

using TProfiler::MetricAPICaptureTypeGpuScope;
using TProfiler::MetricAPICaptureTypeRealtime;
using TProfiler::MetricAPICaptureTypeTraceHW;

// Gives the (group, countable) pair under which the collector is asked for a counter and reports
// it, so both sides meet in the same table entry. A countable without a block falls into group 0.
CounterKey KeyOf(const TAVOCountable_struct& c) { return CounterKey{c.block != nullptr ? c.block->id : 0u, c.id}; }

bool ListsCounter(const GPUGLMetric* m, const CounterKey& k) {
  return std::any_of(m->countables.begin(), m->countables.end(),
                     [&k](const TAVOCountable_struct& c) { return KeyOf(c) == k; });
}

// A value of a process that has its tables: key 0 stands for every context of the process, any other
// key for that context (made when new).
template <typename PerProcess, typename Store>
void StoreInContexts(PerProcess& table, uint32_t pid, uint64_t key, Store&& store) {
  // Looked up with find, so a value for a process without tables is dropped instead of creating
  // them.
  auto process = table.find(pid);
  if (process == table.end()) return;
  if (key == 0) {
    for (auto& context : process->second) store(context.second);
  } else {
    store(process->second[key]);
  }
}

}  // namespace

// The order matters: IsFrameRateMetric skips the first entry and takes the rest as frame rate
// metrics. The names of those two must also match the texts that OnReportFramerate looks up.
const MetricAPI::BuiltinMetric MetricAPI::kBuiltins[3] = {
    {"EGL", "", MetricAPICaptureTypeRealtime, 0},
    {"FPS", "Frames per Second", MetricAPICaptureTypeRealtime, 1},
    {"Avg Frame Time", "Time for one frame in seconds", MetricAPICaptureTypeRealtime, 1},
};

MetricAPI::MetricAPI(const MetricLibrary& library) : lib(library) {
  kernelData.mode = TAVOModeKERNEL;
  glData.mode = TAVOModeGL;
}

MetricAPI::~MetricAPI() {
  Shutdown();
  // The entries' countables point into the handles' blocks: the entries go first.
  ReleaseData(lib, kernelData);
  ReleaseData(lib, glData);
}

// The indexes, active sets and name caches hold raw pointers to entries that the lists own, so all
// of them are emptied under one lock. The id counters are not reset, and the library handles stay
// open until the destructor releases them.
void MetricAPI::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (auto& list : lists) list.clear();
  for (auto& index : nameIndex) index.clear();
  for (auto& index : keyIndex) index.clear();
  for (auto& maps : counterMaps) maps = TAVOMetricCounterDataMaps{};
  metricsById.clear();
  fpsEntries.clear();
  frameTimeEntries.clear();
}

void MetricAPI::Initialize(DVXShimConnection* collector) {
  char value[PROP_VALUE_MAX] = {};
  // The call returns the length of the value, so an unset and an empty property both give 0 and
  // select the default.
  renderer = __system_property_get(kRendererProperty, value) > 0 ? std::string(value) : std::string(kDefaultRenderer);
  maxGpuFrequency = GPUUtils::GetMaxGPUFreq();
  connection = collector;
}

TProfiler::MetricDescription MetricAPI::Describe(const GPUGLMetric* metric) const {
  TProfiler::MetricDescription d;
  if (metric == nullptr) return d;
  d.id = metric->id;
  d.captureMask = metric->captureMask;
  d.name = metric->name.c_str();
  d.description = metric->description.c_str();
  return d;
}

// A library metric that happens to be named "FPS" does not count, because it has a record; only
// built-ins have none.
bool MetricAPI::IsFrameRateMetric(const GPUGLMetric* m) const {
  if (m->metric != nullptr) return false;
  return std::any_of(std::begin(kBuiltins) + 1, std::end(kBuiltins), [m](const BuiltinMetric& b) {
    return m->name == b.name && m->captureMask == b.captureMask;
  });
}

void MetricAPI::SwitchCounter(uint32_t pid, uint32_t type, const CounterKey& k, bool on) {
  // Without a collector the request is dropped, though SetMetricActive still keeps its counts.
  if (connection == nullptr) return;
  switch (type) {
    case MetricAPICaptureTypeRealtime: connection->EnableRealtimeHWCounterTAVO(pid, k.group, k.countable, on); break;
    case MetricAPICaptureTypeGpuScope: connection->EnableGpuScopeCounter(pid, k.group, k.countable, on); break;
    case MetricAPICaptureTypeTraceHW: connection->EnableTraceHWCounterTAVO(pid, k.group, k.countable, on); break;
    default: break;
  }
}

// Takes the lock itself although SetMetricActive and SetCounterVal call it while holding it, so
// the mutex must stay recursive. It searches with find, so asking creates no table.
bool MetricAPI::IsMetricMapsInitialized(uint32_t pid, uint64_t key, uint32_t type) {
  const int slot = Slot(type);
  if (slot < 0) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const auto& values = counterMaps[slot].counterValues;
  auto it = values.find(pid);
  return it != values.end() && it->second.count(key) != 0;
}

void MetricAPI::InitializeMetricCountableMap(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m) {
  const int slot = Slot(type);
  if (slot < 0 || m == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto& counters = counterMaps[slot].counterValues[pid][key];
  for (const TAVOCountable_struct& c : m->countables) {
    // An entry that exists already may belong to an active metric: it is left as it is.
    counters.try_emplace(KeyOf(c), TAVOCountableTimePair{c, 0.0, 0});
  }
  // The subscript alone makes an empty count table for a new process; counts that exist are kept.
  counterMaps[slot].counterRefCounts[pid];
}

void MetricAPI::InitializeMapsLocked(uint32_t pid, uint64_t key, int slot) {
  const uint32_t type = static_cast<uint32_t>(slot) + 1;
  for (const auto& x : lists[slot]) {
    // Entries of the whole list are used, whatever process they were made for. If none qualifies,
    // no table is made and IsMetricMapsInitialized stays false, so the next call walks the list
    // again.
    if (x->captureMask != 0 && !x->countables.empty()) InitializeMetricCountableMap(pid, key, type, x.get());
  }
}

// Under one lock, prepares the tables, changes the active set, and only then switches counters and
// reports, which depend on the new set. Counter holds are counted per process, not per context, so
// metrics of two contexts share one switch.
bool MetricAPI::SetMetricActive(uint32_t pid, uint32_t type, GPUGLMetric* m, bool active) {
  const int slot = Slot(type);
  if (pid == kAnyProcess || m == nullptr || slot < 0) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  TAVOMetricCounterDataMaps& maps = counterMaps[slot];
  if (!IsMetricMapsInitialized(pid, m->contextKey, type)) InitializeMapsLocked(pid, m->contextKey, slot);

  if (active) {
    // Leaving here on a repeated activation keeps it from taking a second hold that a single
    // deactivation would not give back.
    if (!maps.activeMetrics[pid].insert(m).second) return false;
  } else {
    auto set = maps.activeMetrics.find(pid);
    if (set == maps.activeMetrics.end() || set->second.erase(m) == 0) return false;
    // An empty set is removed, so a missing entry means that nothing is active; the end of this
    // method tests for that. It also invalidates the iterator, which is why the set is looked up
    // again below.
    if (set->second.empty()) maps.activeMetrics.erase(set);
  }

  auto& counters = maps.counterValues[pid][m->contextKey];
  // Metrics without countables, such as "FPS", get their values through SetMetricVal, which drops
  // values for a process that has no table here.
  if (m->countables.empty()) maps.metricValues[pid][m->contextKey];
  auto& refCounts = maps.counterRefCounts[pid];
  auto activeSet = maps.activeMetrics.find(pid);

  if (active) {
    for (const TAVOCountable_struct& c : m->countables) {
      const CounterKey k = KeyOf(c);
      TAVOCountableTimePair& pair = counters[k];
      pair.countable = c;
      pair.active = 1;
      // Only the first hold switches the counter on. If A and B share it, A takes the count from 0
      // to 1 and switches, and B takes it to 2 silently; removing A leaves 1, and removing B
      // reaches 0 and switches it off.
      if (refCounts[k]++ == 0) SwitchCounter(pid, type, k, true);
    }
    if (type == MetricAPICaptureTypeRealtime && connection != nullptr) {
      // The metric is already in the set, so a size of 1 means it is the first one active for this
      // process.
      if (activeSet->second.size() == 1) connection->StartPeriodicMetrics(pid, true);
      if (IsFrameRateMetric(m)) connection->EnableFrameRateReport(pid, true);
    }
    return true;
  }

  for (const TAVOCountable_struct& c : m->countables) {
    const CounterKey k = KeyOf(c);
    auto pair = counters.find(k);
    if (pair != counters.end()) pair->second.active = 0;
    // Every deactivation gives back the hold its activation took, so the count reaches zero with the
    // last metric that needs the counter.
    bool released = true;
    auto count = refCounts.find(k);
    if (count != refCounts.end()) {
      released = --count->second == 0;
      if (released) refCounts.erase(count);
    }
    // The metric has already left the set, so it cannot count itself as a remaining user.
    const bool stillHeld = activeSet != maps.activeMetrics.end() &&
                           std::any_of(activeSet->second.begin(), activeSet->second.end(),
                                       [&k](const GPUGLMetric* other) { return ListsCounter(other, k); });
    if (released && !stillHeld) SwitchCounter(pid, type, k, false);
  }
  if (type == MetricAPICaptureTypeRealtime && connection != nullptr) {
    // The periodic reports stop with the last realtime metric, the frame rate report with the last
    // frame rate metric. Removing "FPS" while "Avg Frame Time" is active therefore changes
    // neither.
    if (activeSet == maps.activeMetrics.end()) {
      connection->StartPeriodicMetrics(pid, false);
      connection->EnableFrameRateReport(pid, false);
    } else if (std::none_of(activeSet->second.begin(), activeSet->second.end(),
                            [this](const GPUGLMetric* other) { return IsFrameRateMetric(other); })) {
      connection->EnableFrameRateReport(pid, false);
    }
  }
  return true;
}

std::vector<GPUGLMetric*> MetricAPI::GetMetricsActive(uint32_t pid, uint32_t type) {
  const int slot = Slot(type);
  if (pid == kAnyProcess || slot < 0) return {};
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const auto& active = counterMaps[slot].activeMetrics;
  auto it = active.find(pid);
  if (it == active.end()) return {};
  return std::vector<GPUGLMetric*>(it->second.begin(), it->second.end());
}

void MetricAPI::SetCounterVal(uint32_t pid, uint64_t key, uint32_t type, uint32_t group, uint32_t countable,
                              double value, uint64_t timestamp) {
  const int slot = Slot(type);
  if (slot < 0) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  TAVOMetricCounterDataMaps& maps = counterMaps[slot];
  if (!IsMetricMapsInitialized(pid, key, type)) InitializeMapsLocked(pid, key, slot);
  maps.countersUpdated = true;
  const CounterKey k{group, countable};
  StoreInContexts(maps.counterValues, pid, key, [&](CounterMap<TAVOCountableTimePair>& counters) {
    TAVOCountableTimePair& pair = counters[k];
    pair.countable.value = value;
    pair.countable.valid = 1;
    // Microseconds become seconds: 2500000 is stored as 2.5.
    pair.time = static_cast<double>(timestamp) / 1000000.0;
  });
}

void MetricAPI::SetMetricVal(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m, double value) {
  const int slot = Slot(type);
  // The null test also covers a frame rate report whose catalogue entry was not found.
  if (slot < 0 || m == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  TAVOMetricCounterDataMaps& maps = counterMaps[slot];
  if (!IsMetricMapsInitialized(pid, key, type)) InitializeMapsLocked(pid, key, slot);
  maps.metricValuesUpdated = true;
  StoreInContexts(maps.metricValues, pid, key,
                  [&](std::unordered_map<GPUGLMetric*, CustomMetricData>& values) { values[m] = {value, 1}; });
}

MetricAPI::TAVOMetricCounterDataMaps MetricAPI::CounterData(uint32_t type) {
  const int slot = Slot(type);
  if (slot < 0) return {};
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The copied tables still hold pointers to the service's own entries, which Shutdown destroys.
  return counterMaps[slot];
}

// Counters and values are parallel arrays. Each metric's own countables are filled from them and
// passed to the library as its input array; a metric with even one counter missing from the list
// gets no result call.
void MetricAPI::CalculateMetricValuesFromCountables(uint32_t type, const std::vector<Countable>& counters,
                                                    const std::vector<uint64_t>& values,
                                                    const std::unordered_set<GPUGLMetric*>& metrics,
                                                    uint64_t periodMicros,
                                                    std::function<void(GPUGLMetric*, double)> result) {
  if (counters.size() != values.size()) return;
  // Entries with a record come from a loaded mode, so its handle exists; a metric of another capture
  // type passed here may find none, and the calculator must never see a null handle.
  void* handle = DataFor(type).handle;
  if (handle == nullptr) return;
  const double seconds = static_cast<double>(periodMicros) / 1000000.0;
  for (GPUGLMetric* m : metrics) {
    if (m == nullptr || m->metric == nullptr) continue;
    bool all = true;
    for (TAVOCountable_struct& c : m->countables) {
      // Cleared before the search, so a counter that is not found cannot pass as valid from an
      // earlier reading.
      c.valid = 0;
      const CounterKey k = KeyOf(c);
      auto it = std::find_if(counters.begin(), counters.end(),
                             [&k](const Countable& x) { return x.group == k.group && x.countable == k.countable; });
      if (it == counters.end()) {
        all = false;
        continue;
      }
      // The position of the counter picks its value: one found third in counters takes values[2].
      c.value = static_cast<double>(values[static_cast<size_t>(it - counters.begin())]);
      c.valid = 1;
    }
    if (all) {
      const double value = lib.getMetricValue(handle, m->metric->id, m->countables.data(),
                                              static_cast<int>(m->countables.size()), seconds);
      // A failure value is logged but still passed to the callback, so the receiver has to expect
      // it.
      if (value <= -1.0) {
        COLLECTOR_LOG(LogLevelError, "Failure in metricsapi_GetMetricValue for metric '%s' [%f]", m->name.c_str(),
                      value);
      }
      if (result) result(m, value);
    }
    for (TAVOCountable_struct& c : m->countables) c.valid = 0;
  }
}

// The cache key holds no name, so each cache must serve one name only; a second name would get the
// first one's entry. Shutdown empties the caches along with the entries they point to.
GPUGLMetric* MetricAPI::CachedByName(EntryCache& cache, uint32_t pid, uint64_t key, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const GPUGLMetricLookup k{pid, key};
  auto it = cache.find(k);
  if (it != cache.end()) return it->second;
  // Only a found entry is kept: the list for this process may still be generated later.
  GPUGLMetric* m = GetGPUMetricByName(pid, key, MetricAPICaptureTypeRealtime, name);
  if (m != nullptr) cache.emplace(k, m);
  return m;
}

void MetricAPI::OnReportFramerate(uint32_t pid, uint64_t key, double fps) {
  SetMetricVal(pid, key, MetricAPICaptureTypeRealtime, CachedByName(fpsEntries, pid, key, "FPS"), fps);
  // A rate of 50 gives 0.02 seconds; zero or a negative rate gives 0.0 instead of a division.
  SetMetricVal(pid, key, MetricAPICaptureTypeRealtime, CachedByName(frameTimeEntries, pid, key, "Avg Frame Time"),
               fps > 0 ? 1.0 / fps : 0.0);
}

void MetricAPI::OnReportMetricValue(uint32_t pid, uint64_t key, uint32_t group, uint32_t countable,
                                    uint64_t timestamp, double value) {
  // The timestamp comes before the value in this method's parameters but after it in
  // SetCounterVal; both are numbers, so a swap would convert silently.
  SetCounterVal(pid, key, MetricAPICaptureTypeRealtime, group, countable, value, timestamp);
}

}  // namespace TRV
