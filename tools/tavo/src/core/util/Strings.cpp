/*
 * Byte-wise string helpers that ignore the locale, so only ASCII letters and digits are
 * recognised.
 */
#include "tools/tavo/src/core/util/Strings.h"

#include <string.h>

namespace util {

void ToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

char* ToChar(const std::string& text) {
  char* copy = new char[text.size() + 1];
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool ParseDecimal(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Clamping after each digit keeps the 64-bit product from overflowing: 4294967296 becomes
    // 4294967295, and further digits leave it there.
    if (value > UINT32_MAX) value = UINT32_MAX;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace util
