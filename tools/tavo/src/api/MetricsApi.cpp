// The offline metric calculator: metric values from countable values measured elsewhere, over a
// backend-less monitor that holds the family's default blocks.
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/tavo/src/api/TavoApi.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace {

constexpr uint32_t kMetricsApiVersion = 5;

// The record behind a handle: plain data, so that calloc and free suffice.
struct metricsapi_ctx_struct {
  core::PerformanceMonitor* monitor;  // owned
  hwl::MetricsMonitor* catalogue;     // owned
  TAVOBlock_struct* blocks;           // calloc'd, one per monitor block in block order
  size_t numBlocks;
};

metricsapi_ctx_struct* Handle(void* handle) { return static_cast<metricsapi_ctx_struct*>(handle); }

hwl::Metric* MetricAt(void* handle, int index) {
  metricsapi_ctx_struct* ctx = Handle(handle);
  if (!ctx || !ctx->catalogue || index < 0) return nullptr;
  return ctx->catalogue->getMetric(static_cast<core::MetricID>(index));
}

hwl::Metric* MetricByKey(void* handle, const char* key) {
  metricsapi_ctx_struct* ctx = Handle(handle);
  if (!ctx || !ctx->catalogue || !key) return nullptr;
  const std::string text(key);
  if (!ctx->catalogue->isMetricAvailable(text)) return nullptr;
  return ctx->catalogue->getMetric(text);
}

TAVOBlock_struct* BlockRecord(metricsapi_ctx_struct& ctx, core::BlockID id) {
  for (size_t i = 0; i < ctx.numBlocks; ++i) {
    if (ctx.blocks[i].id == id) return &ctx.blocks[i];
  }
  return nullptr;
}

// The number of inputs of the metric, with their records when out is given (the caller sized it).
size_t FillCountables(metricsapi_ctx_struct& ctx, const hwl::Metric& metric, TAVOCountable_struct* out) {
  const size_t n = metric.numCountables();
  if (!out) return n;
  for (size_t j = 0; j < n; ++j) {
    const core::Countable* countable = metric.getCountable(j);
    if (!countable) continue;
    TAVOCountable_struct& record = out[j];
    // value, reserved and valid are the caller's.
    record.id = countable->getId();
    record.name = countable->name.c_str();
    record.rangeMin = static_cast<double>(countable->rangeMin);
    record.rangeMax = static_cast<double>(countable->rangeMax);
    record.block = countable->block ? BlockRecord(ctx, countable->block->id) : nullptr;
    record.temporary = countable->temporary ? 1u : 0u;
  }
  return n;
}

// Both countable queries: -1 and a count of 0 without the metric; else its count (and records).
template <typename Count>
int ReportCountables(void* handle, const hwl::Metric* metric, TAVOCountable_struct* out, Count* count) {
  if (!metric) {
    if (count) *count = 0;
    return -1;
  }
  const size_t n = FillCountables(*Handle(handle), *metric, out);
  if (count) *count = static_cast<Count>(n);
  return 0;
}

// Countable values arrive as doubles from outside: anything below 0 (and NaN) counts as 0, anything
// from 2^64 up as the largest count.
uint64_t SaturatingCount(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// -2.0 without the metric, -3.0 without values, -4.0 for fewer than one value, -1.0 (the metric's own
// answer) for a count other than its number of inputs; else the metric's value. n is all that is known
// of the caller's array, so nothing of it is read until n has proved to be what the metric needs.
double ValueOf(hwl::Metric* metric, const TAVOCountable_struct* in, int n, double dt) {
  if (!metric) return -2.0;
  if (!in) return -3.0;
  if (n < 1) return -4.0;
  if (static_cast<size_t>(n) != metric->numCountables()) return -1.0;
  std::vector<uint64_t> values;
  values.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) values.push_back(SaturatingCount(in[i].value));
  return metric->getValue(dt, values);
}

}  // namespace

extern "C" {

int metricsapi_init(const char* deviceName, uint32_t* version, int maxGpuFreq, uint32_t mode, void** handle) {
  if (version) *version = kMetricsApiVersion;
  const core::DeviceID device = deviceName ? core::DeviceID(std::string(deviceName)) : core::DeviceID();
  // A negative frequency would wrap to some 4 GHz and make every utilisation read as nearly idle.
  if (!handle || maxGpuFreq <= 0 || !device.isValid()) return -1;

  auto* ctx = static_cast<metricsapi_ctx_struct*>(calloc(1, sizeof(metricsapi_ctx_struct)));
  if (!ctx) return -1;
  auto* monitor = new core::PerformanceMonitor();
  monitor->setMode(mode);
  monitor->setCpuTime(util::Clock::getTime());
  monitor->setDeviceId(device);
  monitor->setMaxGpuFreq(static_cast<uint32_t>(maxGpuFreq));
  monitor->initDefaultBlocks();
  ctx->monitor = monitor;

  ctx->numBlocks = monitor->numBlocks();
  if (ctx->numBlocks != 0) {
    ctx->blocks = static_cast<TAVOBlock_struct*>(calloc(ctx->numBlocks, sizeof(TAVOBlock_struct)));
    if (!ctx->blocks) {
      delete monitor;
      free(ctx);
      return -1;
    }
  }
  for (size_t i = 0; i < ctx->numBlocks; ++i) {
    const core::Block* block = monitor->getBlock(static_cast<core::BlockID>(i));
    TAVOBlock_struct& record = ctx->blocks[i];
    record.id = block->id;
    record.name = block->name.c_str();
    record.numCountables = static_cast<uint32_t>(block->numCountables());
    record.numCounters = block->numCounters;
  }

  // A family without a profile leaves the catalogue empty; every index is then out of range.
  ctx->catalogue = new hwl::MetricsMonitor(*monitor);
  ctx->catalogue->loadProfile();
  *handle = ctx;
  return 0;
}

void metricsapi_destroy(void* handle) {
  metricsapi_ctx_struct* ctx = Handle(handle);
  if (!ctx) return;
  delete ctx->catalogue;  // its metrics point into the monitor's blocks
  delete ctx->monitor;
  free(ctx->blocks);
  free(ctx);
}

int metricsapi_GetCountablesForMetric(void* handle, int metricIndex, TAVOCountable_struct* out, int* count) {
  return ReportCountables(handle, MetricAt(handle, metricIndex), out, count);
}

int metricsapi_GetCountablesForMetricByKey(void* handle, const char* key, TAVOCountable_struct* out,
                                           uint32_t* count) {
  return ReportCountables(handle, MetricByKey(handle, key), out, count);
}

double metricsapi_GetMetricValue(void* handle, int metricIndex, const TAVOCountable_struct* in, int n, double dt) {
  return ValueOf(MetricAt(handle, metricIndex), in, n, dt);
}

double metricsapi_GetMetricValueByKey(void* handle, const char* key, const TAVOCountable_struct* in, int n,
                                      double dt) {
  return ValueOf(MetricByKey(handle, key), in, n, dt);
}

}  // extern "C"
