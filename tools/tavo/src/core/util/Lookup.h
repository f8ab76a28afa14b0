// The lookup rule shared by blocks and countables: a digit string is a position, anything else a name
// compared without regard to ASCII case; the first match wins and nothing found is null.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tavo/src/core/util/Strings.h"

namespace util {

template <typename T>
T* ItemAt(const std::vector<T*>& items, uint64_t position) {
  return position < items.size() ? items[static_cast<size_t>(position)] : nullptr;
}

// True when the item's name equals `lowered` (already lower-cased) ignoring ASCII case.
inline bool NameMatches(std::string name, const std::string& lowered) {
  ToLower(name);
  return name == lowered;
}

template <typename T>
T* FindByName(const std::vector<T*>& items, const std::string& name) {
  std::string lowered = name;
  ToLower(lowered);
  for (T* item : items) {
    if (item != nullptr && NameMatches(item->name, lowered)) return item;
  }
  return nullptr;
}

template <typename T>
T* FindByNameOrPosition(const std::vector<T*>& items, const std::string& text) {
  uint32_t position = 0;
  if (ParseDecimal(text, &position)) return ItemAt(items, position);
  return FindByName(items, text);
}

}  // namespace util
