// One environment variable, read once when the reader is made.
#pragma once

#include <stdint.h>

#include <string>

namespace api {

class Envar {
 public:
  explicit Envar(const char* name);

  // 0 when unset, empty or holding anything but decimal digits; else the decimal value modulo 2^32.
  uint32_t toUnsigned() const;
  // "envar <name> "<value>"" or "envar <name> unset" on standard output.
  void print() const;

  const std::string& getName() const { return name; }
  const char* getValue() const { return value; }

 private:
  std::string name;
  const char* value;  // from getenv; null when unset
};

}  // namespace api
