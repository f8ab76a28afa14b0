/*
 * Maps a value type to its printable name through a table in enumeration order.
 */
#include "tools/tavo/src/core/Value.h"

namespace core {

Value::~Value() = default;

const char* Value::getTypeName(uint32_t type) {
  static const char* const kNames[] = {"LABEL",  "COUNT",           "RATE",
                                       "PERCENT", "GL_UNSIGNED_INT64_AMD", "GL_UNSIGNED_INT",
                                       "GL_PERCENTAGE_AMD", "GL_FLOAT"};
  if (type < LABEL || type > GL_FLOAT) return "UNKNOWN";
  // Types start at 1, so RATE (3) reads index 2.
  return kNames[type - LABEL];
}

}  // namespace core
