// Per-device factor tables of the family profiles. A table has one entry per device that its family
// accepts, so it is also the family's device set. Formulas read the entry of their own catalogue's device,
// never a process-wide choice: two catalogues of one family compute each with its own factors.
#pragma once

#include <stddef.h>

#include "tools/tavo/src/core/DeviceID.h"

namespace hwl {

template <typename Entry, size_t N>
const Entry* FindFactors(const Entry (&table)[N], core::DeviceID device) {
  for (const Entry& entry : table) {
    if (entry.device == device.id()) return &entry;
  }
  return nullptr;
}

template <typename Entry, size_t N>
bool HasFactors(const Entry (&table)[N], core::DeviceID device) {
  return FindFactors(table, device) != nullptr;
}

// A formula only runs in a catalogue that its family accepted, whose device the table lists; the first
// entry stands in should that ever not hold.
template <typename Entry, size_t N>
const Entry& DeviceFactors(const Entry (&table)[N], core::DeviceID device) {
  const Entry* entry = FindFactors(table, device);
  return entry != nullptr ? *entry : table[0];
}

}  // namespace hwl
