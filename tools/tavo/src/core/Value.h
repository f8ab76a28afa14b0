// Base of countables and metrics: an id, a value type and a display name.
#pragma once

#include <stdint.h>

#include <string>

namespace core {

class Value {
 public:
  enum Type : uint32_t {
    LABEL = 1,
    COUNT = 2,
    RATE = 3,
    PERCENT = 4,
    GL_UNSIGNED_INT64_AMD = 5,
    GL_UNSIGNED_INT = 6,
    GL_PERCENTAGE_AMD = 7,
    GL_FLOAT = 8,
  };

  Value() = default;
  Value(uint64_t id, Type type, std::string name) : id(id), type(type), name(std::move(name)) {}
  virtual ~Value();

  // The type's name, "UNKNOWN" for a value outside the enumeration.
  static const char* getTypeName(uint32_t type);
  const char* getTypeName() const { return getTypeName(type); }

  uint64_t id = 0;
  Type type = static_cast<Type>(0);
  std::string name;
};

}  // namespace core
