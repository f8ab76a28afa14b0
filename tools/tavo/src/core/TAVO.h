// The process-wide library object: the backend monitor of the current counter mode and the metric
// catalogue over it.
#pragma once

#include "tools/tavo/src/core/PerformanceMonitorFactory.h"

namespace hwl {
class MetricsMonitor;
}

namespace core {

class PerformanceMonitor;

class TAVO {
 public:
  using PMFtype = PerformanceMonitorFactory::PMFtype;

  // The one object of the process. The first call makes it with that kind and takes the device
  // workarounds from the monitor it builds; later calls return it whatever kind they pass. It is
  // never destroyed: threads may still call during exit.
  static TAVO& instance(PMFtype kind);

  // The current backend monitor (made on demand); null when the mode has none.
  PerformanceMonitor* getPerfMonitor();
  // The catalogue, made on first request over getPerfMonitor(); null without a monitor.
  hwl::MetricsMonitor* getMetricsMonitor();
  // Replaces the backend by the one for kind and drops the catalogue.
  void setMode(PMFtype kind);
  // Drops the catalogue and the monitor; the object itself stays.
  void destroy();

  int getMode() const { return mode; }
  bool spWorkaround1() const { return sp1; }
  bool spWorkaround2() const { return sp2; }
  bool useSevenArgSelect() const { return sevenArgSelect; }

 private:
  explicit TAVO(PMFtype kind);
  ~TAVO() = delete;
  TAVO(const TAVO&) = delete;
  TAVO& operator=(const TAVO&) = delete;

  void dropCatalogue();

  int mode;
  bool sp1 = false;
  bool sp2 = false;
  bool sevenArgSelect = true;
  PerformanceMonitorFactory factory;
  hwl::MetricsMonitor* metrics = nullptr;
};

}  // namespace core
