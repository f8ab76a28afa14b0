/*
 * Keeps the ordered list of countables that occupy physical counters. Capacity is not stored:
 * pushBack counts the entries that share the countable's block and compares that with the block's
 * limit. Lookups compare addresses, not ids or names.
 */
#include "tools/tavo/src/core/AssignedCounters.h"

#include <algorithm>

#include "tools/tavo/src/core/util/Lookup.h"

namespace core {

AssignedCounters::~AssignedCounters() = default;

// With numCounters at 4 the fifth countable of a block is refused, and a block still at 0 refuses
// them all. A countable already listed is not detected and takes a second slot.
bool AssignedCounters::pushBack(Countable& countable, bool temporary) {
  if (countable.block == nullptr || numBlockCountersAssigned(*countable.block) >= countable.block->numCounters) {
    return false;
  }
  countable.temporary = temporary;
  countables_.push_back(&countable);
  return true;
}

// Later entries move down one place, so positions taken from getIndex before the call go stale.
bool AssignedCounters::unassignCounter(Countable& countable, bool temporary) {
  auto it = std::find(countables_.begin(), countables_.end(), &countable);
  if (it == countables_.end()) return false;
  countable.temporary = temporary;
  countables_.erase(it);
  return true;
}

bool AssignedCounters::isCountableAssigned(const Countable& countable) const { return getIndex(countable) >= 0; }

int AssignedCounters::getIndex(const Countable& countable) const {
  auto it = std::find(countables_.begin(), countables_.end(), &countable);
  return it == countables_.end() ? -1 : static_cast<int>(it - countables_.begin());
}

Countable* AssignedCounters::getCountable(size_t position) const { return util::ItemAt(countables_, position); }

void AssignedCounters::resetCountables() {
  for (Countable* countable : countables_) countable->reset();
}

uint32_t AssignedCounters::numBlockCountersAssigned(const Block& block) const {
  return static_cast<uint32_t>(
      std::count_if(countables_.begin(), countables_.end(), [&](const Countable* c) { return c->block == &block; }));
}

}  // namespace core
