// The countable names of the GL blocks, per family (generated from per-block event lists by
// codegen/countable_names.py into generated/CountableNames.cpp).
#pragma once

#include <stddef.h>

namespace util {

struct CountableNameList {
  const char* const* names;
  size_t count;
};

// Indexed by GL block id; each list has as many names as the block has GL countables.
extern const CountableNameList kCountableNamesF4x[18];
extern const CountableNameList kCountableNamesF5x[20];
extern const CountableNameList kCountableNamesF6x[19];
extern const CountableNameList kCountableNamesF6xId41[19];  // "VBIF"/"VBIF_PWR" at 16 and 17

}  // namespace util
