/*
 * Ties a countable to its block and formats the text that identifies the pair.
 */
#include "tools/tavo/src/core/Countable.h"

#include <stdio.h>

#include "tools/tavo/src/core/Block.h"

namespace core {

Countable::Countable(CountableID countableId, Block* owner, bool isTemporary)
    : Value(countableId, static_cast<Type>(0), std::string()), temporary(isTemporary), block(owner) {}

std::string Countable::getCntSpec() const {
  char spec[100];
  // The buffer holds 99 characters, so a very long block name would push the id out.
  snprintf(spec, sizeof(spec), "%s:%d", block != nullptr ? block->name.c_str() : "", static_cast<int>(getId()));
  return spec;
}

}  // namespace core
