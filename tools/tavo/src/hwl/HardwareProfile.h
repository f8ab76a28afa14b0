// One GPU family's metric definitions. A family accepts the devices it knows and adds its rows to the
// catalogue; any other device is refused and nothing is added.
#pragma once

#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace hwl {

class HardwareProfile {
 public:
  explicit HardwareProfile(MetricsMonitor& monitor);
  virtual ~HardwareProfile();
  // False, adding nothing, for a device outside the family.
  virtual bool defineMetrics() = 0;

  // Tries every family in order on the catalogue until one accepts its device.
  static bool isDeviceSupported(MetricsMonitor& monitor);

  MetricsMonitor* monitor;
  core::DeviceID device;  // the backend's, at construction
};

}  // namespace hwl
