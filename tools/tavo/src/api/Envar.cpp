/*
 * Wraps getenv: the constructor keeps the returned pointer rather than a copy, and both the number
 * parser and the printer work from that text.
 */
#include "tools/tavo/src/api/Envar.h"

#include <stdio.h>
#include <stdlib.h>

namespace api {

// The lookup reads this->name, so name must stay declared before value.
Envar::Envar(const char* name) : name(name ? name : ""), value(getenv(this->name.c_str())) {}

uint32_t Envar::toUnsigned() const {
  if (!value || !*value) return 0;
  uint32_t result = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    result = result * 10u + static_cast<uint32_t>(*c - '0');  // wraps modulo 2^32
  }
  return result;
}

void Envar::print() const {
  if (value) {
    printf("envar %s \"%s\"\n", name.c_str(), value);
  } else {
    printf("envar %s unset\n", name.c_str());
  }
}

}  // namespace api
