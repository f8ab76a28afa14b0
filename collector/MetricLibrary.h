// The counter library's C functions as the metric service calls them, gathered in one table so that a
// test can put a library in their place that fails where it wants; the process uses the real ones.
#pragma once

#include <sys/types.h>

#include "tools/tavo/src/api/TavoApi.h"

namespace TRV {

struct MetricLibrary {
  int (*create)(uint32_t mode, uint32_t* version);
  TAVOMetric_struct** (*listAvailableMetrics)(int* count);
  void (*destroy)();
  int (*init)(const char* deviceName, uint32_t* version, int maxGpuFreq, uint32_t mode, void** handle);
  int (*getCountablesForMetric)(void* handle, int metricIndex, TAVOCountable_struct* out, int* count);
  double (*getMetricValue)(void* handle, int metricIndex, const TAVOCountable_struct* in, int n, double dt);
  void (*destroyHandle)(void* handle);
  // The user id the process runs as: some metrics are listed only for a privileged process.
  uid_t (*userId)();

  // tavo_*, metricsapi_* and getuid.
  static const MetricLibrary& Real();
};

}  // namespace TRV
