// The countables currently placed on physical counters. The list never owns them. Backends decide how a
// countable is placed (assignCounter) and how a trial copy is made (clone).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"

namespace core {

class AssignedCounters {
 public:
  virtual ~AssignedCounters();
  // A new, independent copy for trial placements; the caller deletes it.
  virtual AssignedCounters* clone() const = 0;
  // False when the countable cannot be placed.
  virtual bool assignCounter(Countable& countable) = 0;

  // Appends when the countable's block still has a free physical counter; false (and no change) otherwise.
  bool pushBack(Countable& countable, bool temporary);
  // Removes it keeping the order of the rest; false when it was not assigned.
  bool unassignCounter(Countable& countable, bool temporary);
  bool isCountableAssigned(const Countable& countable) const;
  // Position in the list, or -1.
  int getIndex(const Countable& countable) const;
  size_t numCountables() const { return countables_.size(); }
  // Null beyond the list.
  Countable* getCountable(size_t position) const;
  // Every assigned countable's value := 0.
  void resetCountables();
  uint32_t numBlockCountersAssigned(const Block& block) const;

 protected:
  AssignedCounters() = default;
  AssignedCounters(const AssignedCounters&) = default;
  AssignedCounters& operator=(const AssignedCounters&) = default;

  std::vector<Countable*> countables_;
};

}  // namespace core
