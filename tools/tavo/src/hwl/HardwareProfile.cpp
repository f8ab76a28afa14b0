#include "tools/tavo/src/hwl/HardwareProfile.h"

#include <memory>

#include "tools/tavo/src/hwl/F2x.h"
#include "tools/tavo/src/hwl/F3x.h"
#include "tools/tavo/src/hwl/F4x.h"
#include "tools/tavo/src/hwl/F5x.h"
#include "tools/tavo/src/hwl/F6x.h"

namespace hwl {
namespace {

template <typename Family>
bool Define(MetricsMonitor& monitor) {
  return Family(monitor).defineMetrics();
}

}  // namespace

HardwareProfile::HardwareProfile(MetricsMonitor& monitor)
    : monitor(&monitor), device(monitor.getPerformanceMonitor().getDeviceId()) {}

HardwareProfile::~HardwareProfile() = default;

bool HardwareProfile::isDeviceSupported(MetricsMonitor& monitor) {
  using DefineFn = bool (*)(MetricsMonitor&);
  static const DefineFn kFamilies[] = {
#ifdef TAVO_HAVE_F2X
      Define<F2x>,
#endif
#ifdef TAVO_HAVE_F3X
      Define<F3x>,
#endif
#ifdef TAVO_HAVE_F4X
      Define<F4x>,
#endif
#ifdef TAVO_HAVE_F5X
      Define<F5x>,
#endif
#ifdef TAVO_HAVE_F6X
      Define<F6x>,
#endif
  };
  for (DefineFn define : kFamilies) {
    if (define(monitor)) return true;
  }
  return false;
}

}  // namespace hwl
