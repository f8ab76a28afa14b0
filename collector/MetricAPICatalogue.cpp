// The catalogue half of the metric service: loading a counter mode's metric records from the counter
// library, building the entries of a capture type from them, and finding entries again.
#include <cstring>

#include "collector/CollectorLog.h"
#include "collector/GPUUtils.h"
#include "collector/MetricAPI.h"
#include "collector/RateTotalMetricTable.h"

namespace TRV {

namespace {

using TProfiler::MetricAPICaptureTypeGpuScope;
using TProfiler::MetricAPICaptureTypeRealtime;
using TProfiler::MetricAPICaptureTypeTraceHW;

const char* ModeName(uint32_t mode) {
  switch (mode) {
    case TAVOModeGL: return "TAVOModeGL";
    case TAVOModeRESERVED: return "TAVOModeRESERVED";
    case TAVOModeKERNEL: return "TAVOModeKERNEL";
    default: return "InvalidMode";
  }
}

// Metrics that would report the profiler's own load on the GPU rather than the application's.
bool IsSkippedMetric(const std::string& name, uid_t uid) {
  // Only user id 0 keeps this one; the three names below are dropped for every user. Names must
  // match exactly.
  if (name == "GPU % Utilization") return uid != 0;
  return name == "% Busy" || name == "% CP Overhead" || name == "GPU % Bus Busy";
}

// Record texts may be null, and building a std::string from a null pointer is undefined behaviour.
std::string TextOrEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// Realtime and TraceHW share one data set, so loading it for either serves both. Other types,
// unknown ones included, get the kernel set; GenerateGPUMetricsList turns unknown types away
// through Slot first.
MetricAPI::TAVOMetricAPIData& MetricAPI::DataFor(uint32_t type) {
  return type == MetricAPICaptureTypeRealtime || type == MetricAPICaptureTypeTraceHW ? glData : kernelData;
}

// Loads the records once per data set. A failure returns false with `initialised` still unset, so
// the next call tries again; after a success later calls return at once until ReleaseData.
bool MetricAPI::InitializeTAVOMetricAPIData(uint32_t type) {
  TAVOMetricAPIData& data = DataFor(type);
  if (data.initialised) return true;
  // The library makes its own GL context current; the caller's must survive that.
  GPUUtils::PushPopGPUGlCurrentContextInfo keepCurrent;
  uint32_t version = 0;
  int result = lib.create(data.mode, &version);
  if (result != 0) {
    COLLECTOR_LOG(LogLevelError, "Could not create TAVO %s instance; version = %d, error = %d", ModeName(data.mode),
                  static_cast<int>(version), result);
    // A failed creation leaves the library marked created, which would make the next attempt a no-op.
    lib.destroy();
    return false;
  }
  void* handle = nullptr;
  result = lib.init(renderer.c_str(), &version, static_cast<int>(maxGpuFrequency), data.mode, &handle);
  if (result != 0) {
    COLLECTOR_LOG(LogLevelError, "Failure to initialize libMetricsAPI (%d)", result);
    lib.destroy();
    return false;
  }
  int count = 0;
  TAVOMetric_struct** list = lib.listAvailableMetrics(&count);
  // A missing list counts as an empty one, not as a failure. A negative count must not reach
  // reserve, where the cast would turn it into a huge size.
  if (list == nullptr || count < 0) count = 0;
  data.records.clear();
  data.strings.clear();
  data.records.reserve(static_cast<size_t>(count));
  // Copies a text into data.strings and returns a pointer to that copy, keeping null as null. The
  // pointers stay valid only while the container leaves its existing elements in place.
  const auto own = [&data](const char* s) -> const char* {
    if (s == nullptr) return nullptr;
    data.strings.emplace_back(s);
    return data.strings.back().c_str();
  };
  for (int i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;  // an empty slot lists nothing
    TAVOMetric_struct copy;
    // The bytewise copy still points at the library's texts, so the three pointers are replaced
    // before the record is stored and before lib.destroy() runs.
    std::memcpy(&copy, list[i], sizeof(copy));
    copy.name = own(copy.name);
    copy.description = own(copy.description);
    copy.key = own(copy.key);
    data.records.push_back(copy);
  }
  // Empty slots are not counted: five slots with one null give a count of 4.
  data.count = static_cast<int>(data.records.size());
  lib.destroy();
  data.handle = handle;
  data.initialised = true;
  return true;
}

// Catalogue entries point into data.records through their `metric` field, so that field must not
// be followed once the records are cleared here. Nulling the handle makes a second call harmless.
void MetricAPI::ReleaseData(const MetricLibrary& library, TAVOMetricAPIData& data) {
  if (data.handle != nullptr) library.destroyHandle(data.handle);
  data.handle = nullptr;
  data.records.clear();
  data.strings.clear();
  data.count = 0;
  data.initialised = false;
}

// Fills the GPU-scope list on first use, then returns all its entries, whichever process they were
// made for. The pointers are borrowed; `lists` keeps ownership.
std::vector<GPUGLMetric*> MetricAPI::GetSupportedTraceGPUMetricsList() {
  const int slot = Slot(MetricAPICaptureTypeGpuScope);
  bool empty;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    empty = lists[slot].empty();
  }
  if (empty) {
    // Only needed as an argument: the result is read back from the list below.
    std::vector<GPUGLMetric*> scratch;
    GenerateGPUMetricsList(kAnyProcess, 0, MetricAPICaptureTypeGpuScope, scratch);
  }
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::vector<GPUGLMetric*> out;
  out.reserve(lists[slot].size());
  for (const auto& m : lists[slot]) out.push_back(m.get());
  return out;
}

// Builds entries for one process, context and capture type: library records first, then the
// built-ins. `out` receives only what this call creates, so records already catalogued for the
// same pid and key are not in it.
void MetricAPI::GenerateGPUMetricsList(uint32_t pid, uint64_t key, uint32_t type, std::vector<GPUGLMetric*>& out) {
  out.clear();
  const int slot = Slot(type);
  if (slot < 0) return;
  std::vector<std::unique_ptr<GPUGLMetric>> made;
  // `made` owns the new entry until it moves into `lists`; `out` holds the plain pointer, which
  // stays good because moving a unique_ptr does not move its object.
  const auto make = [&](const TAVOMetric_struct* record, std::vector<TAVOCountable_struct> countables,
                        uint32_t mask, std::string name, std::string metricKey, std::string description) {
    auto m = std::make_unique<GPUGLMetric>();
    m->id = NextId(slot);
    m->pid = pid;
    m->contextKey = key;
    m->metric = record;
    m->countables = std::move(countables);
    m->captureMask = mask;
    m->name = std::move(name);
    m->key = std::move(metricKey);
    m->description = std::move(description);
    out.push_back(m.get());
    made.push_back(std::move(m));
  };

  // If the library cannot be loaded, the built-in metrics are still generated below.
  if (InitializeTAVOMetricAPIData(type)) {
    TAVOMetricAPIData& data = DataFor(type);
    const uid_t uid = lib.userId();
    for (const TAVOMetric_struct& record : data.records) {
      if (record.status == 1 || record.status == 3 || record.status == 4) {
        COLLECTOR_LOG(LogLevelWarning, "Skipping metric '%s' because it is invalid (state %d).",
                      record.name != nullptr ? record.name : "", record.status);
        continue;
      }
      const std::string name = TextOrEmpty(record.name);
      const std::string metricKey = TextOrEmpty(record.key);
      const std::string description = TextOrEmpty(record.description);
      // The key is checked as well as the name because a total is stored under its own name but
      // with the key of its rate metric. A repeated call may find no entry of the rate's name, yet
      // recognises the record by key.
      if (name.empty() || GetGPUMetricByName(pid, key, type, name) != nullptr ||
          GetGPUMetricByKey(pid, key, type, metricKey) != nullptr) {
        continue;
      }
      if (record.status == 5) {  // a group heading: nothing to measure
        make(&record, {}, 0, name, metricKey, description);
        continue;
      }
      if (IsSkippedMetric(name, uid)) continue;

      int n = 0;
      std::vector<TAVOCountable_struct> countables;
      // The first call asks only for the number of countables, the second fills an array of that
      // size.
      bool listed = lib.getCountablesForMetric(data.handle, record.id, nullptr, &n) == 0 && n >= 0;
      if (listed) {
        countables.assign(static_cast<size_t>(n), TAVOCountable_struct{});
        listed = lib.getCountablesForMetric(data.handle, record.id, countables.data(), nullptr) == 0;
      }
      if (!listed) {
        COLLECTOR_LOG(LogLevelError, "Failure in metricsapi_GetCountablesForMetric for metric '%s'", name.c_str());
        continue;
      }

      const bool rate = description.find("per second") != std::string::npos;
      // Rates and GPU_PERCENT_UTILIZATION may use bit 0 only, others bits 0 to 2. If MaskBit(type)
      // were 2, a rate would get 1 & 2 = 0 and no entry, while another metric would get 7 & 2 = 2.
      const uint32_t mask = ((rate || metricKey == "GPU_PERCENT_UTILIZATION") ? 1u : 7u) & MaskBit(type);
      if (mask != 0) make(&record, countables, mask, name, metricKey, description);
      // Independent of the mask above, so a total can be listed where its rate is not. "Clocks /
      // Second" yields "Clocks", with the same record, countables and key.
      if (rate && (type == MetricAPICaptureTypeGpuScope || type == MetricAPICaptureTypeTraceHW)) {
        if (const RateTotalMetricRow* row = FindRateTotalMetric(name)) {
          make(&record, countables, MaskBit(type), row->totalName, metricKey, row->totalDescription);
        }
      }
    }
  }

  std::vector<GPUGLMetric*> builtins;
  GenerateCustomGPUMetricsList(pid, key, type, builtins);
  out.insert(out.end(), builtins.begin(), builtins.end());

  // Library entries gain their owner here; the built-ins were already stored by
  // GenerateCustomGPUMetricsList. AddGPUMetricToCache locks the mutex again, which works only
  // because it is recursive.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (auto& m : made) lists[slot].push_back(std::move(m));
  for (GPUGLMetric* m : out) AddGPUMetricToCache(pid, key, type, m);
}

// Appends to `out` without clearing it and stores the entries, but does not index them; the caller
// does that through AddGPUMetricToCache, without which GetGPUMetricByID would not find them.
void MetricAPI::GenerateCustomGPUMetricsList(uint32_t pid, uint64_t key, uint32_t type,
                                             std::vector<GPUGLMetric*>& out) {
  const int slot = Slot(type);
  if (slot < 0) return;
  for (const BuiltinMetric& b : kBuiltins) {
    if (b.captureType != type) continue;
    auto m = std::make_unique<GPUGLMetric>();
    m->id = NextId(slot);
    m->pid = pid;
    m->contextKey = key;
    m->captureMask = b.captureMask;
    m->name = b.name;
    m->description = b.description;
    out.push_back(m.get());
    std::lock_guard<std::recursive_mutex> lock(mutex);
    lists[slot].push_back(std::move(m));
  }
}

// emplace keeps an existing mapping, so where entries share a name or key the first one registered
// wins.
void MetricAPI::AddGPUMetricToCache(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m) {
  const int slot = Slot(type);
  if (slot < 0 || m == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  nameIndex[slot].emplace(MetricKeyLookup{pid, key, m->name}, m);
  keyIndex[slot].emplace(MetricKeyLookup{pid, key, m->key}, m);
  metricsById.emplace(m->id, m);
}

// Tries the index, then scans the slot's list and remembers a hit. Misses are not remembered, so
// an entry added later can still be found. `index` must belong to the same slot and `field`, since
// its key records neither.
GPUGLMetric* MetricAPI::Lookup(MetricIndex& index, uint32_t pid, uint64_t key, int slot, const std::string& text,
                               std::string GPUGLMetric::*field) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const MetricKeyLookup k{pid, key, text};
  auto it = index.find(k);
  if (it != index.end()) return it->second;
  for (const auto& m : lists[slot]) {
    if (m->pid == pid && m->contextKey == key && (*m).*field == text) {
      index.emplace(k, m.get());
      return m.get();
    }
  }
  return nullptr;
}

GPUGLMetric* MetricAPI::GetGPUMetricByName(uint32_t pid, uint64_t key, uint32_t type, const std::string& name) {
  const int slot = Slot(type);
  return slot < 0 ? nullptr : Lookup(nameIndex[slot], pid, key, slot, name, &GPUGLMetric::name);
}

GPUGLMetric* MetricAPI::GetGPUMetricByKey(uint32_t pid, uint64_t key, uint32_t type, const std::string& metricKey) {
  const int slot = Slot(type);
  return slot < 0 ? nullptr : Lookup(keyIndex[slot], pid, key, slot, metricKey, &GPUGLMetric::key);
}

// One map serves all capture types, so ids have to be unique across slots.
GPUGLMetric* MetricAPI::GetGPUMetricByID(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto it = metricsById.find(id);
  return it == metricsById.end() ? nullptr : it->second;
}

}  // namespace TRV
