// The metric service: the profiler's catalogue of the counter library's derived metrics, numbered per
// capture type, with a few built-in metrics and a total twin for per-second metrics of traces. It
// reference-counts the hardware counters that active metrics need and switches them at the process
// through the collector, computes metric values from measured counters, and keeps the realtime values
// that the collector reports to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/DVXShimConnectionDelegate.h"
#include "collector/MetricLibrary.h"
#include "collector/MetricValueCalculator.h"
#include "profiler/MetricService.h"
#include "tools/tavo/src/api/TavoApi.h"

namespace TRV {

class DVXShimConnection;

// One catalogue entry; owned by the service, valid until its Shutdown.
struct GPUGLMetric {
  uint32_t id = 0;
  uint32_t pid = 0;         // 0xFFFFFFFE: any process
  uint64_t contextKey = 0;  // 0 for the GPU-scope list
  const TAVOMetric_struct* metric = nullptr;       // the service's copy of the library's record; null: built-in
  std::vector<TAVOCountable_struct> countables;    // in the calculator's order
  uint32_t captureMask = 0;                        // 0: cannot be measured (a group heading, "EGL")
  std::string name;
  std::string key;  // empty for built-ins
  std::string description;
};

// One hardware counter: the countable's block id and its id within the block.
struct CounterKey {
  uint32_t group = 0;
  uint32_t countable = 0;
  bool operator==(const CounterKey& o) const { return group == o.group && countable == o.countable; }
};

class MetricAPI : public TProfiler::MetricService {
 public:
  using MetricAPICaptureType = TProfiler::MetricCaptureType;
  using Countable = MetricCountable;
  static constexpr uint32_t kAnyProcess = 0xFFFFFFFE;
  // Read by Initialize; empty or unset: kDefaultRenderer.
  static constexpr const char* kRendererProperty = "debug.lumagrid.renderer";
  static constexpr const char* kDefaultRenderer = "Corvane (TM) 640";

  struct TAVOCountableTimePair {
    TAVOCountable_struct countable{};  // value and valid carry the last reading
    double time = 0.0;                 // seconds
    uint8_t active = 0;
  };
  struct CustomMetricData {
    double value = 0.0;
    uint8_t valid = 0;
  };
  struct CounterKeyHash {
    size_t operator()(const CounterKey& k) const {
      return static_cast<size_t>(uint64_t{k.group} ^ (uint64_t{k.countable} * 2));
    }
  };
  template <typename V>
  using CounterMap = std::unordered_map<CounterKey, V, CounterKeyHash>;
  template <typename V>
  using PerContext = std::unordered_map<uint64_t, V>;

  struct TAVOMetricCounterDataMaps {
    std::unordered_map<uint32_t, std::unordered_set<GPUGLMetric*>> activeMetrics;
    bool countersUpdated = false;
    std::unordered_map<uint32_t, PerContext<CounterMap<TAVOCountableTimePair>>> counterValues;
    std::unordered_map<uint32_t, CounterMap<uint32_t>> counterRefCounts;
    bool metricValuesUpdated = false;
    std::unordered_map<uint32_t, PerContext<std::unordered_map<GPUGLMetric*, CustomMetricData>>> metricValues;
  };

  // The library must outlive the service.
  explicit MetricAPI(const MetricLibrary& library = MetricLibrary::Real());
  ~MetricAPI() override;
  MetricAPI(const MetricAPI&) = delete;
  MetricAPI& operator=(const MetricAPI&) = delete;

  void Shutdown();
  void Initialize(DVXShimConnection* connection) override;
  std::string GetRenderer() const override { return renderer; }
  uint32_t MaxGpuFrequency() const { return maxGpuFrequency; }

  // The GPU-scope list, generated for any process on first use.
  std::vector<GPUGLMetric*> GetSupportedTraceGPUMetricsList() override;
  GPUGLMetric* GetGPUMetricByID(uint32_t id) override;
  GPUGLMetric* GetGPUMetricByName(uint32_t pid, uint64_t key, uint32_t type, const std::string& name);
  GPUGLMetric* GetGPUMetricByKey(uint32_t pid, uint64_t key, uint32_t type, const std::string& metricKey);
  void GenerateGPUMetricsList(uint32_t pid, uint64_t key, uint32_t type, std::vector<GPUGLMetric*>& out);
  void GenerateCustomGPUMetricsList(uint32_t pid, uint64_t key, uint32_t type, std::vector<GPUGLMetric*>& out);
  void AddGPUMetricToCache(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m);
  TProfiler::MetricDescription Describe(const GPUGLMetric* metric) const override;

  // True when the call changed the process's active set.
  bool SetMetricActive(uint32_t pid, uint32_t type, GPUGLMetric* m, bool active) override;
  std::vector<GPUGLMetric*> GetMetricsActive(uint32_t pid, uint32_t type) override;
  bool IsMetricMapsInitialized(uint32_t pid, uint64_t key, uint32_t type);
  void InitializeMetricCountableMap(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m);
  void SetCounterVal(uint32_t pid, uint64_t key, uint32_t type, uint32_t group, uint32_t countable, double value,
                     uint64_t timestamp);
  void SetMetricVal(uint32_t pid, uint64_t key, uint32_t type, GPUGLMetric* m, double value);
  // A copy of one capture type's value and activation tables, taken under the lock.
  TAVOMetricCounterDataMaps CounterData(uint32_t type);

  void CalculateMetricValuesFromCountables(uint32_t type, const std::vector<Countable>& counters,
                                           const std::vector<uint64_t>& values,
                                           const std::unordered_set<GPUGLMetric*>& metrics, uint64_t periodMicros,
                                           std::function<void(GPUGLMetric*, double)> result) override;

  // The collector's realtime reports.
  void OnReportFramerate(uint32_t pid, uint64_t key, double fps) override;
  void OnReportMetricValue(uint32_t pid, uint64_t key, uint32_t group, uint32_t countable, uint64_t timestamp,
                           double value) override;

 private:
  struct TAVOMetricAPIData {
    bool initialised = false;
    uint32_t mode = 0;
    void* handle = nullptr;
    int count = 0;
    std::vector<TAVOMetric_struct> records;  // sized once per load: entries point into it
    std::deque<std::string> strings;         // the records' texts
  };
  struct BuiltinMetric {
    const char* name;
    const char* description;
    uint32_t captureType;
    uint32_t captureMask;
  };
  struct MetricKeyLookup {
    uint32_t pid;
    uint64_t contextKey;
    std::string text;
    bool operator==(const MetricKeyLookup& o) const {
      return pid == o.pid && contextKey == o.contextKey && text == o.text;
    }
  };
  struct MetricKeyLookupHash {
    size_t operator()(const MetricKeyLookup& k) const {
      return static_cast<size_t>(uint64_t{k.pid} ^ (k.contextKey * 2) ^ uint64_t{std::hash<std::string>()(k.text)});
    }
  };
  struct GPUGLMetricLookup {
    uint32_t pid;
    uint64_t contextKey;
    bool operator==(const GPUGLMetricLookup& o) const { return pid == o.pid && contextKey == o.contextKey; }
  };
  struct GPUGLMetricLookupHash {
    size_t operator()(const GPUGLMetricLookup& k) const {
      return static_cast<size_t>(uint64_t{k.pid} ^ (k.contextKey * 2));
    }
  };
  using MetricIndex = std::unordered_map<MetricKeyLookup, GPUGLMetric*, MetricKeyLookupHash>;
  using EntryCache = std::unordered_map<GPUGLMetricLookup, GPUGLMetric*, GPUGLMetricLookupHash>;

  // Capture types 1, 2, 3 live in slots 0, 1, 2; other types have none (-1).
  static int Slot(uint32_t type) { return type >= 1 && type <= 3 ? static_cast<int>(type) - 1 : -1; }
  static uint32_t MaskBit(uint32_t type) { return Slot(type) < 0 ? 0u : 1u << Slot(type); }
  bool InitializeTAVOMetricAPIData(uint32_t type);
  TAVOMetricAPIData& DataFor(uint32_t type);
  static void ReleaseData(const MetricLibrary& lib, TAVOMetricAPIData& data);
  GPUGLMetric* Lookup(MetricIndex& index, uint32_t pid, uint64_t key, int slot, const std::string& text,
                      std::string GPUGLMetric::*field);
  GPUGLMetric* CachedByName(EntryCache& cache, uint32_t pid, uint64_t key, const char* name);
  uint32_t NextId(int slot) { return ++nextIds[slot]; }
  // Makes the counter entries of every measurable metric of the type for (pid, key); under the lock.
  void InitializeMapsLocked(uint32_t pid, uint64_t key, int slot);
  void SwitchCounter(uint32_t pid, uint32_t type, const CounterKey& k, bool on);
  bool IsFrameRateMetric(const GPUGLMetric* m) const;

  const MetricLibrary& lib;
  std::string renderer;
  uint32_t maxGpuFrequency = 0;
  DVXShimConnection* connection = nullptr;
  TAVOMetricAPIData kernelData, glData;
  // Per capture type 1, 2, 3 (slot = type - 1).
  std::vector<std::unique_ptr<GPUGLMetric>> lists[3];
  TAVOMetricCounterDataMaps counterMaps[3];
  // Guards the value and activation tables, and the lists and indexes, which the collector's threads
  // read while reporting realtime values.
  std::recursive_mutex mutex;
  MetricIndex nameIndex[3], keyIndex[3];
  uint32_t nextIds[3] = {16384, 4096, 8192};
  std::unordered_map<uint32_t, GPUGLMetric*> metricsById;
  static const BuiltinMetric kBuiltins[3];
  EntryCache fpsEntries, frameTimeEntries;
};

}  // namespace TRV
