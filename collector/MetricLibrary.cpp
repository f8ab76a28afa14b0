/*
 * Holds the one shared table of real library functions; its entries must stay in MetricLibrary's
 * member order.
 */
#include "collector/MetricLibrary.h"

#include <unistd.h>

namespace TRV {

const MetricLibrary& MetricLibrary::Real() {
  static const MetricLibrary real = {
      tavo_Create, tavo_ListAvailableMetrics, tavo_Destroy, metricsapi_init, metricsapi_GetCountablesForMetric,
      metricsapi_GetMetricValue, metricsapi_destroy, getuid,
  };
  return real;
}

}  // namespace TRV
