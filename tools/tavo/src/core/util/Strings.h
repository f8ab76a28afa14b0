// Small string helpers of the counter library.
#pragma once

#include <stdint.h>

#include <string>

namespace util {

// ASCII upper-case letters to lower case, in place; every other byte unchanged.
void ToLower(std::string& text);
// A new NUL-terminated copy (array new; the caller deletes it with delete[]).
char* ToChar(const std::string& text);
// A non-empty string of ASCII digits only, as a number; digit strings too long for 32 bits saturate at
// UINT32_MAX (which no list reaches, so they find nothing). False for anything else.
bool ParseDecimal(const std::string& text, uint32_t* out);

}  // namespace util
