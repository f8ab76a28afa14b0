/*
 * Builds a block from the catalogue and owns its countables. The constructor resolves the name,
 * initDefaultCountables fills the list, and the getters search it by position or by text.
 */
#include "tools/tavo/src/core/Block.h"

#include <stdio.h>

#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/core/util/Lookup.h"

namespace core {

Block::Block(BlockID blockId, DeviceID blockDevice, bool glNaming) : id(blockId), device(blockDevice) {
  const char* blockName = util::getBlockName(device, id, glNaming);
  if (blockName == nullptr) {
    printf("Unable to find name for device %u block %u\n", device.id(), id);
    return;
  }
  name = blockName;
}

// Assignment lists hold plain pointers to these countables, so they must not be used once the
// block is gone.
Block::~Block() {
  for (Countable* countable : countables) delete countable;
}

void Block::addCountable(Countable* countable) { countables.push_back(countable); }

void Block::initDefaultCountables(DeviceID forDevice, TAVOMode mode) {
  const unsigned count = util::getNumCountables(forDevice, id, mode);
  for (unsigned i = 0; i < count; ++i) {
    // The id can differ from position i. The name lookup takes the countable itself, so it has to
    // follow construction. A second call would append the whole set again.
    Countable* countable = new Countable(util::getCounterID(forDevice, *this, i, mode), this);
    addCountable(countable);
    countable->name = util::getCounterName(forDevice, *countable, mode);
  }
}

Countable* Block::getCountable(CountableID position) const { return util::ItemAt(countables, position); }

Countable* Block::getCountable(const std::string& nameOrPosition) const {
  return util::FindByNameOrPosition(countables, nameOrPosition);
}

}  // namespace core
