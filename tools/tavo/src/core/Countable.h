// One selectable event of a block. Countables belong to their block; assignment lists only point at them.
#pragma once

#include <stdint.h>

#include <string>

#include "tools/tavo/src/core/Types.h"
#include "tools/tavo/src/core/Value.h"

namespace core {

class Block;

class Countable : public Value {
 public:
  Countable(CountableID id, Block* block, bool temporary = false);
  Countable(const Countable&) = delete;
  Countable& operator=(const Countable&) = delete;

  CountableID getId() const { return static_cast<CountableID>(id); }
  void reset() { value = 0; }
  // "<block name>:<id>", e.g. "SP:3".
  std::string getCntSpec() const;

  uint64_t value = 0;  // last measured value (a delta per measurement in the backends)
  uint64_t rangeMin = 0;
  uint64_t rangeMax = UINT64_MAX;
  bool temporary = false;  // placed only for a hardware workaround, not asked for by a metric
  Block* block = nullptr;  // owner
  bool valid = true;       // the backend accepted it
};

}  // namespace core
