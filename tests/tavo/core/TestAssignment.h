// A plain assignment for the core tests: the capacity rule and nothing else (the backends add their
// workarounds on top of the same rule).
#pragma once

#include "tools/tavo/src/core/AssignedCounters.h"

namespace tavotest {

class PlainAssignment : public core::AssignedCounters {
 public:
  core::AssignedCounters* clone() const override { return new PlainAssignment(*this); }
  bool assignCounter(core::Countable& countable) override {
    return isCountableAssigned(countable) || pushBack(countable, false);
  }
};

}  // namespace tavotest
