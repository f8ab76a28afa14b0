// The metric profile of the family-300 devices.
#pragma once

#include "tools/tavo/src/hwl/HardwareProfile.h"

namespace hwl {

class F3x : public HardwareProfile {
 public:
  using HardwareProfile::HardwareProfile;
  bool defineMetrics() override;
};

}  // namespace hwl
