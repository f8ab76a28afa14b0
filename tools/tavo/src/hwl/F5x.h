// The metric profile of the family-500 devices.
#pragma once

#include "tools/tavo/src/hwl/HardwareProfile.h"

namespace hwl {

class F5x : public HardwareProfile {
 public:
  using HardwareProfile::HardwareProfile;
  bool defineMetrics() override;
};

}  // namespace hwl
