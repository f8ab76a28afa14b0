// The built-in knowledge of the counter hardware per GPU family: block names, countables per block,
// physical counters per block, how GL and kernel block numbering relate, the family-300 countable ids
// whose hardware numbering has gaps, and the countable names. GL numbering (TAVOModeGL) uses the GL
// performance-monitor group order of the family; any other mode uses the 30 kernel counter groups.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/Types.h"

namespace core {
class Block;
class Countable;
}  // namespace core

namespace util {

constexpr unsigned kNumKernelGroups = 30;
constexpr unsigned kBlockLookupMapSize = 28;

// Name of a kernel counter group ("CP", "RBBM", ... "GMU_PWC"); null beyond the 30 groups.
const char* getKernelGroupName(core::BlockID group);

// One entry of a family's GL block order: the GL name and the kernel group of that position (-1: none).
struct GLBlockEntry {
  const char* name;
  int kernelGroup;
};
// The GL block order of the device's family (400, 500, 600; id 41 keeps "VBIF"/"VBIF_PWR"), which is
// also the family's default block list; null and *count 0 for any other family.
const GLBlockEntry* getGLBlockOrder(core::DeviceID device, size_t* count);

// The name a core::Block of this id takes: the GL name under GL naming for families 400 to 600, the
// kernel group name otherwise (and for families 200 and 300); null when there is none.
const char* getBlockName(core::DeviceID device, core::BlockID id, bool glNaming);

// Countables of a block in the device's numbering; 0 for other families or beyond the list.
unsigned getNumCountables(core::DeviceID device, core::BlockID block, TAVOMode mode);
// Physical counters of a GL block; 0 under kernel numbering (the kernel library reports those).
unsigned getNumCounters(core::DeviceID device, core::BlockID block, TAVOMode mode);
// The hardware countable id at a position: remapped for the family-300 blocks with gaps, else the position.
core::CountableID getCounterID(core::DeviceID device, const core::Block& block, unsigned position, TAVOMode mode);
// The countable's name under GL numbering; "" otherwise or where the catalogue has none.
const char* getCounterName(core::DeviceID device, const core::Countable& countable, TAVOMode mode);
// Kernel group -> GL block id (-1: none), kBlockLookupMapSize entries, for families 500 and 600; else null.
const int* getBlockLookupMap(core::DeviceID device);
// kBlockLookupMapSize for families 500 and 600; else 0.
unsigned getBlockLookupMapSize(core::DeviceID device);

}  // namespace util
