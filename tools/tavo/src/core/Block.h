// A hardware counter block (counter group): its countables and how many of them can count at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/Types.h"

namespace core {

class Block {
 public:
  // The name comes from the catalogue: GL block names under GL naming for families 400 to 600, the
  // kernel group names otherwise. numCounters starts at 0; backends set it.
  Block(BlockID id, DeviceID device, bool glNaming);
  virtual ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Takes ownership.
  void addCountable(Countable* countable);
  // Appends the catalogue's countables of this block (ids remapped where the hardware numbering has gaps).
  void initDefaultCountables(DeviceID device, TAVOMode mode);

  size_t numCountables() const { return countables.size(); }
  // By position; null when there is none.
  Countable* getCountable(CountableID position) const;
  // All digits: a position; else the first countable whose name equals it ignoring ASCII case.
  Countable* getCountable(const std::string& nameOrPosition) const;

  BlockID id;
  DeviceID device;
  std::string name;
  uint32_t numCounters = 0;  // physical counters: how many countables can be assigned at once
  std::vector<Countable*> countables;  // owned, in position order
};

}  // namespace core
