/*
 * Picks the family profile that fits a catalogue's device by letting each family in turn try to
 * define its metrics, stopping at the first that accepts.
 */
#include "tools/tavo/src/hwl/HardwareProfile.h"

#include "tools/tavo/src/hwl/F2x.h"
#include "tools/tavo/src/hwl/F3x.h"
#include "tools/tavo/src/hwl/F4x.h"
#include "tools/tavo/src/hwl/F5x.h"
#include "tools/tavo/src/hwl/F6x.h"

namespace hwl {
namespace {

template <typename Family>
bool Define(MetricsMonitor& monitor) {
  // The family object lasts only for this call; the metrics it defined stay behind in the monitor.
  return Family(monitor).defineMetrics();
}

}  // namespace

HardwareProfile::HardwareProfile(MetricsMonitor& monitor)
    : monitor(&monitor), device(monitor.getPerformanceMonitor().getDeviceId()) {}

HardwareProfile::~HardwareProfile() = default;

bool HardwareProfile::isDeviceSupported(MetricsMonitor& monitor) {
  using DefineFn = bool (*)(MetricsMonitor&);
  static const DefineFn kFamilies[] = {Define<F2x>, Define<F3x>, Define<F4x>, Define<F5x>, Define<F6x>};
  for (DefineFn define : kFamilies) {
    if (define(monitor)) return true;
  }
  return false;
}

}  // namespace hwl
