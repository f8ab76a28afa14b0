// The live C interface of the counter library: one process-wide context over the library object.
#include "tools/tavo/src/api/TavoApi.h"

#include <math.h>
#include <string.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tools/tavo/src/api/Envar.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/core/TAVO.h"
#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"
#include "tools/tavo/src/kernel/VSLManager.h"

namespace {

constexpr uint32_t kTavoVersion = 8;
constexpr uint32_t kNoBlock = 0xFFFFFFFFu;

// One listing of the metrics, as handed to the caller.
struct MetricList {
  std::vector<TAVOMetric_struct> records;
  std::vector<TAVOMetric_struct*> pointers;  // into records, null-terminated
  // The records' strings. The metric objects are rebuilt by every re-selection while the records
  // stay, so the records point at copies of their own; a deque never moves what it holds.
  std::deque<std::string> strings;

  const char* keep(const std::string& text) {
    strings.push_back(text);
    return strings.back().c_str();
  }
};

// The seven strings of TAVOInfo_struct, in field order.
const char* TAVOInfo_struct::*const kInfoFields[] = {
    &TAVOInfo_struct::backendInfo, &TAVOInfo_struct::vendor,     &TAVOInfo_struct::renderer,
    &TAVOInfo_struct::version,     &TAVOInfo_struct::shadingLanguageVersion,
    &TAVOInfo_struct::extensions,  &TAVOInfo_struct::deviceName,
};
constexpr size_t kNumInfoFields = sizeof(kInfoFields) / sizeof(kInfoFields[0]);

struct g_tavo_ctx_struct {
  core::TAVO* tavo = nullptr;  // null: not created
  std::unique_ptr<MetricList> listed = std::make_unique<MetricList>();  // empty: not listed
  // Listings of libraries that ended without tavo_Destroy (a failed re-selection): the caller may
  // still read them, so they are kept until tavo_Destroy.
  std::vector<std::unique_ptr<MetricList>> retired;
  // Copies of the strings the last successful tavo_Info handed out: the backend's own go with its
  // monitor, which every re-selection replaces.
  std::array<std::string, kNumInfoFields> infoStrings;
  std::vector<int> selectedIds;
  uint32_t mode = TAVOModeGL;
  uint32_t selectOnly = 0;
  uint32_t maxGpuFreqOverride = 0;
};

// Never destroyed: a client thread may still call while the process exits.
g_tavo_ctx_struct& Ctx() {
  static g_tavo_ctx_struct* const ctx = new g_tavo_ctx_struct();
  return *ctx;
}

core::PerformanceMonitor* Monitor(g_tavo_ctx_struct& ctx) {
  return ctx.tavo ? ctx.tavo->getPerfMonitor() : nullptr;
}

hwl::MetricsMonitor* Catalogue(g_tavo_ctx_struct& ctx) {
  return ctx.tavo ? ctx.tavo->getMetricsMonitor() : nullptr;
}

size_t CatalogueSize(hwl::MetricsMonitor& catalogue) { return catalogue.numMetrics(); }

// Ends profiling, the selection, the backend and the catalogue, and marks the library not created;
// the listing stays.
void EndLibrary(g_tavo_ctx_struct& ctx) {
  if (!ctx.tavo) return;
  if (!ctx.selectedIds.empty()) {
    if (core::PerformanceMonitor* monitor = Monitor(ctx)) monitor->endProfiling();
  }
  ctx.selectedIds.clear();
  ctx.tavo->destroy();
  ctx.tavo = nullptr;
}

// The way out of a failed creation, so that the next tavo_Create starts afresh instead of finding a
// half-made library. The listing is set aside, not freed: the caller's pointers into it stay good
// until tavo_Destroy, while the next creation lists anew.
void TearDown(g_tavo_ctx_struct& ctx) {
  EndLibrary(ctx);
  if (ctx.listed->records.empty()) return;
  ctx.retired.push_back(std::move(ctx.listed));
  ctx.listed = std::make_unique<MetricList>();
}

// Builds the library for the mode; on failure nothing is left created.
int Create(g_tavo_ctx_struct& ctx, uint32_t mode) {
  ctx.selectedIds.clear();
  ctx.mode = mode;
  ctx.selectOnly = 0;
  // The first creation of the process builds a GL monitor, whose device decides the workarounds.
  ctx.tavo = &core::TAVO::instance(core::TAVO::PMFtype::PMF_GL);
  ctx.tavo->setMode(static_cast<core::TAVO::PMFtype>(mode));
  core::PerformanceMonitor* monitor = ctx.tavo->getPerfMonitor();
  if (!monitor) {
    TearDown(ctx);
    return TAVO_WRONG_STATE;
  }
  if (ctx.maxGpuFreqOverride != 0) monitor->setMaxGpuFreq(ctx.maxGpuFreqOverride);
  hwl::MetricsMonitor* catalogue = nullptr;
  if (!monitor->queryResources() || !(catalogue = ctx.tavo->getMetricsMonitor()) || !catalogue->loadProfile()) {
    TearDown(ctx);
    return TAVO_FAILURE;
  }
  monitor->determineSampleTimeSource();
  return TAVO_OK;
}

void BuildRecords(MetricList& list, hwl::MetricsMonitor& catalogue) {
  const size_t n = CatalogueSize(catalogue);
  list.records.assign(n, TAVOMetric_struct{});
  for (size_t id = 0; id < n; ++id) {
    const hwl::Metric* metric = catalogue.getMetric(static_cast<core::MetricID>(id));
    TAVOMetric_struct& record = list.records[id];
    memset(&record, 0, sizeof record);
    record.id = static_cast<int>(id);
    if (!metric) continue;
    record.name = list.keep(metric->name);
    record.description = list.keep(metric->description);
    record.key = list.keep(metric->key);
    const uint32_t type = metric->type;
    record.type = (type >= core::Value::LABEL && type <= core::Value::PERCENT) ? static_cast<int>(type) : 0;
    record.status = static_cast<int>(metric->status);
  }
  list.pointers.clear();
  for (TAVOMetric_struct& record : list.records) list.pointers.push_back(&record);
  list.pointers.push_back(nullptr);
}

// The checks every selection makes before it changes anything: -1, -3, -4 or 0.
int CheckSelectable(g_tavo_ctx_struct& ctx, const void* list, int n) {
  if (!list || n <= 0) return TAVO_BAD_ARGUMENT;
  if (!ctx.tavo) return TAVO_NOT_CREATED;
  if (ctx.listed->records.empty()) return TAVO_NOT_LISTED;
  return TAVO_OK;
}

bool IsListedId(g_tavo_ctx_struct& ctx, int id) {
  return id >= 0 && static_cast<size_t>(id) < ctx.listed->records.size();
}

// Selects the listed metrics of ids (each a listed position): the common selection once the
// arguments have passed their checks.
int SelectIds(g_tavo_ctx_struct& ctx, const std::vector<int>& ids, bool only) {
  if (!ctx.selectedIds.empty()) {
    // The metrics' statuses never go back to AVAILABLE, so a new selection needs a new backend and
    // catalogue; the listed records stay.
    EndLibrary(ctx);
    const int created = Create(ctx, ctx.mode);
    if (created != TAVO_OK) return created;
  }
  if (only) ctx.selectOnly = 1;
  hwl::MetricsMonitor* catalogue = Catalogue(ctx);
  core::PerformanceMonitor* monitor = Monitor(ctx);
  if (!catalogue || !monitor) return TAVO_FAILURE;

  std::vector<int> active;
  bool complete = true;
  for (int id : ids) {
    hwl::Metric* metric = catalogue->getMetric(static_cast<core::MetricID>(id));
    if (!metric) {
      // The rebuilt catalogue lacks it (the device changed under us): leave it out, keeping each
      // active metric paired with its id.
      complete = false;
      continue;
    }
    catalogue->addActiveMetric(*metric);
    active.push_back(id);
  }
  const bool valid = catalogue->validateMetrics() && complete;
  const size_t n = CatalogueSize(*catalogue);
  std::vector<TAVOMetric_struct>& records = ctx.listed->records;
  for (size_t id = 0; id < n && id < records.size(); ++id) {
    if (const hwl::Metric* metric = catalogue->getMetric(static_cast<core::MetricID>(id))) {
      records[id].status = static_cast<int>(metric->status);
    }
  }
  monitor->beginProfiling();
  ctx.selectedIds = active;
  return valid ? TAVO_OK : TAVO_FAILURE;
}

int SelectRecords(const TAVOMetric_struct** metrics, int n, bool only) {
  g_tavo_ctx_struct& ctx = Ctx();
  const int checked = CheckSelectable(ctx, metrics, n);
  if (checked != TAVO_OK) return checked;
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    if (!metrics[i] || !IsListedId(ctx, metrics[i]->id)) return TAVO_BAD_ARGUMENT;
    ids.push_back(metrics[i]->id);
  }
  return SelectIds(ctx, ids, only);
}

int SelectByIds(const int* idList, int n, bool only) {
  g_tavo_ctx_struct& ctx = Ctx();
  const int checked = CheckSelectable(ctx, idList, n);
  if (checked != TAVO_OK) return checked;
  std::vector<int> ids(idList, idList + n);
  for (int id : ids) {
    if (!IsListedId(ctx, id)) return TAVO_BAD_ARGUMENT;
  }
  return SelectIds(ctx, ids, only);
}

int SelectByNames(const char** names, int* idsOut, int n, bool only) {
  g_tavo_ctx_struct& ctx = Ctx();
  const int checked = CheckSelectable(ctx, names, n);
  if (checked != TAVO_OK) return checked;
  if (!idsOut) return TAVO_BAD_ARGUMENT;
  hwl::MetricsMonitor* catalogue = Catalogue(ctx);
  if (!catalogue) return TAVO_FAILURE;
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) {
    const hwl::Metric* metric = names[i] ? catalogue->getMetric(std::string(names[i])) : nullptr;
    if (!metric || !IsListedId(ctx, static_cast<int>(metric->id))) return TAVO_BAD_ARGUMENT;
    ids.push_back(static_cast<int>(metric->id));
  }
  for (int i = 0; i < n; ++i) idsOut[i] = ids[static_cast<size_t>(i)];
  return only ? tavo_SelectMetricsOnlyByID(idsOut, n) : tavo_SelectMetricsByID(idsOut, n);
}

// After a plain selection the GL monitor restarts, so that the first sample starts from now.
int AfterPlainSelection(int result) {
  g_tavo_ctx_struct& ctx = Ctx();
  if (result != TAVO_OK) return result;
  ctx.selectOnly = 0;
  if (ctx.mode == TAVOModeGL) {
    if (core::PerformanceMonitor* monitor = Monitor(ctx)) monitor->reset();
  }
  return result;
}

// Stores the values of the active metrics after a measurement of dt GPU seconds.
void StoreValues(g_tavo_ctx_struct& ctx, double dt) {
  hwl::MetricsMonitor* catalogue = Catalogue(ctx);
  if (!catalogue) return;
  for (size_t i = 0; i < ctx.selectedIds.size(); ++i) {
    hwl::Metric* metric = catalogue->getActiveMetric(i);
    const int id = ctx.selectedIds[i];
    if (!metric || metric->status != hwl::Metric::SELECTED || !IsListedId(ctx, id)) continue;
    ctx.listed->records[static_cast<size_t>(id)].value = metric->getValue(dt);
  }
}

int Sample(double* time, double* dt, bool interval, double seconds) {
  // No measurement spans NaN or infinite seconds; the backend would measure at once or wait its
  // longest wait, a day.
  if (interval && !isfinite(seconds)) return TAVO_BAD_ARGUMENT;
  g_tavo_ctx_struct& ctx = Ctx();
  if (!ctx.tavo) return TAVO_NOT_CREATED;
  if ((ctx.selectOnly != 0) != interval) return TAVO_FAILURE;
  if (ctx.selectedIds.empty()) return TAVO_WRONG_STATE;
  core::PerformanceMonitor* monitor = Monitor(ctx);
  if (!monitor) return TAVO_WRONG_STATE;
  const double gpuSeconds = interval ? monitor->acquireMeasurement(seconds) : monitor->acquireMeasurement();
  StoreValues(ctx, gpuSeconds);
  if (time) *time = util::Clock::getTime();
  if (dt) *dt = gpuSeconds;
  return TAVO_OK;
}

// The block lookup map of the library's device, with *out preset to "no block": -3 and -1 before
// that, -2 when the device has no map.
int LookupMap(uint32_t* out, const int** map, unsigned* size) {
  g_tavo_ctx_struct& ctx = Ctx();
  if (!ctx.tavo) return TAVO_NOT_CREATED;
  if (!out) return TAVO_BAD_ARGUMENT;
  *out = kNoBlock;
  core::PerformanceMonitor* monitor = Monitor(ctx);
  if (!monitor) return TAVO_FAILURE;
  const core::DeviceID device = monitor->getDeviceId();
  *map = util::getBlockLookupMap(device);
  *size = util::getBlockLookupMapSize(device);
  return *map ? TAVO_OK : TAVO_FAILURE;
}

}  // namespace

extern "C" {

int tavo_Create(uint32_t mode, uint32_t* version) {
  if (version) *version = kTavoVersion;
  g_tavo_ctx_struct& ctx = Ctx();
  if (ctx.tavo) return TAVO_OK;
  return Create(ctx, mode);
}

void tavo_Destroy(void) {
  g_tavo_ctx_struct& ctx = Ctx();
  EndLibrary(ctx);
  ctx.listed = std::make_unique<MetricList>();
  ctx.retired.clear();
  ctx.infoStrings = {};
}

int tavo_Info(TAVOInfo_struct* info) {
  if (!info) return TAVO_BAD_ARGUMENT;
  g_tavo_ctx_struct& ctx = Ctx();
  if (!ctx.tavo) return TAVO_NOT_CREATED;
  core::PerformanceMonitor* monitor = Monitor(ctx);
  if (!monitor) return TAVO_WRONG_STATE;
  // The backend's strings live in its monitor; the caller gets copies that outlive it. A failing
  // backend hands out no strings, so the caller's fields stay as they were.
  TAVOInfo_struct backend{};
  const int result = monitor->getInfo(&backend);
  if (result == TAVO_OK) {
    for (size_t i = 0; i < kNumInfoFields; ++i) {
      const char* text = backend.*kInfoFields[i];
      ctx.infoStrings[i] = text ? text : "";
      info->*kInfoFields[i] = text ? ctx.infoStrings[i].c_str() : nullptr;
    }
  }
  info->mode = ctx.mode;
  info->blockingPipe = api::Envar("TAVO_BLOCKING_PIPE").toUnsigned();
  return result;
}

TAVOMetric_struct** tavo_ListAvailableMetrics(int* count) {
  g_tavo_ctx_struct& ctx = Ctx();
  hwl::MetricsMonitor* catalogue = Catalogue(ctx);
  if (!catalogue) return nullptr;
  MetricList& list = *ctx.listed;
  if (list.records.empty()) BuildRecords(list, *catalogue);
  if (count) *count = static_cast<int>(list.records.size());
  return list.pointers.data();
}

int tavo_SelectMetrics(const TAVOMetric_struct** metrics, int n) {
  return AfterPlainSelection(SelectRecords(metrics, n, false));
}

int tavo_SelectMetricsOnly(const TAVOMetric_struct** metrics, int n) { return SelectRecords(metrics, n, true); }

int tavo_SelectMetricsByID(const int* ids, int n) { return AfterPlainSelection(SelectByIds(ids, n, false)); }

int tavo_SelectMetricsOnlyByID(const int* ids, int n) { return SelectByIds(ids, n, true); }

int tavo_SelectMetricsByName(const char** names, int* idsOut, int n) {
  return SelectByNames(names, idsOut, n, false);
}

int tavo_SelectMetricsOnlyByName(const char** names, int* idsOut, int n) {
  return SelectByNames(names, idsOut, n, true);
}

int tavo_Sample(double* time, double* dt) { return Sample(time, dt, false, 0.0); }

int tavo_SampleInterval(double* time, double* dt, double interval) { return Sample(time, dt, true, interval); }

int tavo_Reset(uint32_t n) {
  g_tavo_ctx_struct& ctx = Ctx();
  if (!ctx.tavo) return TAVO_NOT_CREATED;
  if (ctx.mode != TAVOModeKERNEL) return TAVO_NOT_SUPPORTED;
  core::PerformanceMonitor* monitor = Monitor(ctx);
  if (!monitor) return TAVO_WRONG_STATE;
  monitor->resetCounters(n);
  return TAVO_OK;
}

int tavo_set_ExternalVSLHandle(void* handle) {
  // The library manager binds the library when it is made; a handle given later would never be used.
  if (Ctx().tavo || util::VSLManager::exists()) return TAVO_WRONG_STATE;
  if (!handle) return TAVO_BAD_ARGUMENT;
  return util::VSLManager::setExternalVslHandle(handle) ? TAVO_OK : TAVO_WRONG_STATE;
}

void tavo_set_TAVOContext_MaxGpuFreq(uint32_t frequency) { Ctx().maxGpuFreqOverride = frequency; }

int tavo_get_KVSLMapped_BlockId(int glBlockIndex, uint32_t* kernelGroupOut) {
  const int* map = nullptr;
  unsigned size = 0;
  const int found = LookupMap(kernelGroupOut, &map, &size);
  // -1 marks the groups without a GL block; it is no GL block itself.
  if (found != TAVO_OK || glBlockIndex < 0) return found != TAVO_OK ? found : TAVO_FAILURE;
  for (unsigned group = 0; group < size; ++group) {
    if (map[group] == glBlockIndex) {
      *kernelGroupOut = group;
      return TAVO_OK;
    }
  }
  return TAVO_FAILURE;
}

int tavo_get_GLMapped_BlockId(uint32_t kernelGroup, uint32_t* glBlockIndexOut) {
  const int* map = nullptr;
  unsigned size = 0;
  const int found = LookupMap(glBlockIndexOut, &map, &size);
  if (found != TAVO_OK) return found;
  if (kernelGroup >= size) return TAVO_FAILURE;
  const int entry = map[kernelGroup];
  *glBlockIndexOut = static_cast<uint32_t>(entry);
  return entry == -1 ? TAVO_FAILURE : TAVO_OK;
}

}  // extern "C"
