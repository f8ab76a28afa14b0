// The metric profile of the family-200 devices.
#pragma once

#include "tools/tavo/src/hwl/HardwareProfile.h"

namespace hwl {

class F2x : public HardwareProfile {
 public:
  using HardwareProfile::HardwareProfile;
  bool defineMetrics() override;
};

}  // namespace hwl
