#include "tools/tavo/src/core/TAVO.h"

#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace core {

namespace {
// The devices whose SP block needs the GL backend's first and second workaround.
constexpr DeviceID::e_DeviceID kSpWorkaround1Device = 12;
constexpr DeviceID::e_DeviceID kSpWorkaround2Device = 13;
}  // namespace

TAVO& TAVO::instance(PMFtype kind) {
  static TAVO* const object = new TAVO(kind);
  return *object;
}

TAVO::TAVO(PMFtype kind) : mode(kind) {
  factory.init(kind);
  // The workarounds are a property of the GPU, so the first monitor's device decides them for the
  // life of the process, whatever backend follows.
  if (PerformanceMonitor* monitor = factory.pMon()) {
    const DeviceID device = monitor->getDeviceId();
    sp1 = device.id() == kSpWorkaround1Device;
    sp2 = device.id() == kSpWorkaround2Device;
  }
  factory.setGlWorkarounds(sp1, sp2);
}

PerformanceMonitor* TAVO::getPerfMonitor() { return factory.pMon(); }

hwl::MetricsMonitor* TAVO::getMetricsMonitor() {
  if (!metrics) {
    PerformanceMonitor* monitor = getPerfMonitor();
    if (!monitor) return nullptr;
    metrics = new hwl::MetricsMonitor(*monitor);
  }
  return metrics;
}

void TAVO::setMode(PMFtype kind) {
  // The catalogue points into the old monitor's blocks: it goes first.
  dropCatalogue();
  factory.init(kind);
}

void TAVO::destroy() {
  dropCatalogue();
  factory.destroy();
}

void TAVO::dropCatalogue() {
  delete metrics;
  metrics = nullptr;
}

}  // namespace core
