/*
 * Answers questions about a device's counter blocks from constant tables. glFamilyOf selects the
 * tables for GL numbering, which all share the GL block id as index, and countablesList selects
 * the countable counts for either numbering. Family 300 stands apart: it has one count list for
 * both numberings, takes kernel group names and remaps some countable ids. A lookup that misses
 * gives null, 0, an empty name or the unchanged position, so callers have to check for these.
 */
#include "tools/tavo/src/core/util/Catalogue.h"

#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/util/CountableNames.h"

namespace util {
namespace {

template <typename T, size_t N>
constexpr size_t Size(const T (&)[N]) {
  return N;
}

// Keeps the third parameter of At out of template deduction, so T comes from the list alone.
// Without it, passing nullptr for a list of names would deduce two different types and not
// compile.
template <typename T>
struct Same {
  typedef T type;
};

// The entry at index, or `otherwise` beyond the list.
template <typename T, size_t N>
T At(const T (&list)[N], uint64_t index, typename Same<T>::type otherwise) {
  return index < N ? list[index] : otherwise;
}

// The device with its own family-600 tables ("VBIF"/"VBIF_PWR" where the others have "GBIF"/"GBIF_PWR").
constexpr core::DeviceID::e_DeviceID kVbifF6xDevice = 41;

// The index is the kernel group number that GLBlockEntry::kernelGroup refers to, so the order must
// not change: group 23 has to stay "VSC".
const char* const kKernelGroupNames[kNumKernelGroups] = {
    "CP",   "RBBM",     "PC",    "VFD",   "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP",
    "SP",   "RB",       "PWR",   "VBIF",  "VBIF_PWR", "MH", "PA_SU", "SQ", "SX", "TCF",
    "TCM",  "TCR",      "L2",    "VSC",   "CCU",  "LRZ", "CMP", "ALWAYSON", "SW", "GMU_PWC"};

// An entry's position is its GL block id. The countable, counter and name tables of the family
// follow the same order, so an entry inserted here has to be inserted in all of them.
const GLBlockEntry kGLBlocksF4x[] = {
    {"CP", 0},    {"RBBM", 1}, {"PC", 2},          {"VFD", 3},  {"HLSQ", 4}, {"VPC", 5},
    {"TSE", 6},   {"RAS", 7},  {"UCHE", 8},        {"TP", 9},   {"SP", 10},  {"RB", 11},
    {"RB_SAMPLES", -1}, {"VSC", 23}, {"CCU", 24}, {"PWR", 12}, {"VBIF", 13}, {"VBIF_PWR", 14}};

const GLBlockEntry kGLBlocksF5x[] = {
    {"CP", 0},   {"RBBM", 1}, {"PC", 2},  {"VFD", 3},  {"HLSQ", 4},       {"VPC", 5},  {"TSE", 6},
    {"RAS", 7},  {"LRZ", 25}, {"UCHE", 8}, {"TP", 9},  {"SP", 10},        {"RB", 11},  {"RB_SAMPLES", -1},
    {"VSC", 23}, {"CCU", 24}, {"CMP", 26}, {"VBIF", 13}, {"VBIF_PWR", 14}, {"SW", 28}};

const GLBlockEntry kGLBlocksF6x[] = {
    {"CP", 0},    {"RBBM", 1},  {"PC", 2},   {"VFD", 3},   {"HLSQ", 4},  {"VPC", 5},      {"TSE", 6},
    {"RAS", 7},   {"UCHE", 8},  {"TP", 9},   {"SP", 10},   {"RB", 11},   {"VSC", 23},     {"CCU", 24},
    {"LRZ", 25},  {"CMP", 26},  {"GBIF", 13}, {"GBIF_PWR", 14}, {"ALWAYSON", 27}};

// Differs from kGLBlocksF6x only in the names at positions 16 and 17, which is why both devices
// can share kLookupMapF6x and kCountersF6x.
const GLBlockEntry kGLBlocksF6xId41[] = {
    {"CP", 0},    {"RBBM", 1},  {"PC", 2},   {"VFD", 3},   {"HLSQ", 4},  {"VPC", 5},      {"TSE", 6},
    {"RAS", 7},   {"UCHE", 8},  {"TP", 9},   {"SP", 10},   {"RB", 11},   {"VSC", 23},     {"CCU", 24},
    {"LRZ", 25},  {"CMP", 26},  {"VBIF", 13}, {"VBIF_PWR", 14}, {"ALWAYSON", 27}};

// The inverse of kGLBlocksF5x, to be changed together with it. LRZ sits at GL position 8, so
// kernel group 8 (UCHE) maps to 9 and group 25 (LRZ) maps to 8.
const int kLookupMapF5x[kBlockLookupMapSize] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, -1, 17,
                                                18, -1, -1, -1, -1, -1, -1, -1, -1, 14, 15, 8,  16, -1};
const int kLookupMapF6x[kBlockLookupMapSize] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, -1, 16,
                                                17, -1, -1, -1, -1, -1, -1, -1, -1, 12, 13, 14, 15, 18};

// Countables per block, indexed by the numbering's block id. Kernel groups 15 to 22 belong to older
// hardware and have no countables from family 400 on.
const unsigned kCountablesF3x[] = {30, 23, 13, 10, 29, 10, 15, 7, 18, 28, 37, 17, 2,
                                   112, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// The two numberings can differ in count as well as in order: PC has 45 countables here and 44 in
// the GL list.
const unsigned kCountablesF4xKernel[] = {41, 35, 45, 24, 30, 16, 17, 14, 30, 30, 59, 50, 2, 112, 3,
                                         0,  0,  0,  0,  0,  0,  0,  0,  5,  23};
const unsigned kCountablesF4xGL[] = {41, 35, 44, 24, 30, 16, 17, 14, 31, 30, 59, 50, 4, 5, 23, 2, 112, 3};
// The list ends at group 27, so SW (group 28) counts as 0 under kernel numbering, although the GL
// list gives it 4.
const unsigned kCountablesF5xKernel[] = {31, 14, 37, 31, 15, 17, 19, 10, 31, 42, 65, 30, 2, 112,
                                         3,  0,  0,  0,  0,  0,  0,  0,  0,  4,  26, 19, 24, 1};
const unsigned kCountablesF5xGL[] = {31, 14, 37, 31, 15, 17, 19, 10, 19, 31, 42, 65, 30, 4, 4, 26, 24, 112, 3, 4};
const unsigned kCountablesF6xKernel[] = {50, 14, 42, 23, 21, 28, 20, 13, 40, 57, 85, 48, 2, 78,
                                         4,  0,  0,  0,  0,  0,  0,  0,  0,  5,  29, 28, 40, 1};
const unsigned kCountablesF6xGL[] = {50, 14, 42, 23, 21, 28, 20, 13, 40, 57, 85, 48, 5, 29, 28, 40, 78, 4, 1};
const unsigned kCountablesF6xId41Kernel[] = {50, 14, 42, 23, 21, 28, 20, 13, 40, 57, 85, 48, 2, 112,
                                             3,  0,  0,  0,  0,  0,  0,  0,  0,  5,  29, 28, 40, 1};
const unsigned kCountablesF6xId41GL[] = {50, 14, 42, 23, 21, 28, 20, 13, 40, 57, 85, 48, 5, 29, 28, 40, 112, 3, 1};
// A dropped or added entry would shift the counts of the groups after it; the length check turns
// that into a compile error.
static_assert(Size(kCountablesF3x) == 25 && Size(kCountablesF4xKernel) == 25 && Size(kCountablesF5xKernel) == 28 &&
                  Size(kCountablesF6xKernel) == 28 && Size(kCountablesF6xId41Kernel) == 28,
              "kernel countable lists");

// Physical counters per GL block.
const unsigned kCountersF4x[] = {8, 4, 8, 8, 8, 4, 4, 4, 8, 8, 12, 8, 4, 2, 4, 2, 2, 3};
const unsigned kCountersF5x[] = {8, 4, 8, 8, 8, 4, 4, 4, 4, 8, 8, 12, 8, 4, 2, 4, 4, 4, 3, 4};
const unsigned kCountersF6x[] = {14, 4, 8, 8, 6, 6, 4, 4, 12, 12, 24, 8, 2, 5, 4, 4, 4, 3, 1};

// Family 300: hardware countable ids of the blocks whose numbering has gaps, by position.
const core::CountableID kRemapF3xCP[] = {0,  3,  6,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 22, 23,
                                         26, 27, 28, 29, 30, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};
// Position 1 gives id 2, because id 1 is not used. The 10 entries match the count for group 5 in
// kCountablesF3x, as the 30 of CP and the 18 of UCHE match theirs.
const core::CountableID kRemapF3xVPC[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const core::CountableID kRemapF3xUCHE[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// A view of one of the static tables; it owns nothing.
struct List {
  const unsigned* entries;
  size_t size;
};

template <size_t N>
constexpr List ListOf(const unsigned (&entries)[N]) {
  return {entries, N};
}

bool isGL(TAVOMode mode) { return mode == TAVOModeGL; }
bool isVbifF6x(core::DeviceID device) { return device.id() == kVbifF6xDevice; }

// What a family's GL numbering has per GL block: its place in the block order (with its kernel group),
// its countables, its physical counters and its countable names; one size for all four.
struct GLFamily {
  const GLBlockEntry* order;
  const unsigned* countables;
  const unsigned* counters;
  const CountableNameList* names;
  size_t blocks;
};

// The shared N makes tables of different lengths fail to compile, so one bounds check against
// blocks covers all four.
template <size_t N>
constexpr GLFamily GLFamilyOf(const GLBlockEntry (&order)[N], const unsigned (&countables)[N],
                              const unsigned (&counters)[N], const CountableNameList (&names)[N]) {
  return {order, countables, counters, names, N};
}

const GLFamily kGLF4x = GLFamilyOf(kGLBlocksF4x, kCountablesF4xGL, kCountersF4x, kCountableNamesF4x);
const GLFamily kGLF5x = GLFamilyOf(kGLBlocksF5x, kCountablesF5xGL, kCountersF5x, kCountableNamesF5x);
const GLFamily kGLF6x = GLFamilyOf(kGLBlocksF6x, kCountablesF6xGL, kCountersF6x, kCountableNamesF6x);
const GLFamily kGLF6xId41 = GLFamilyOf(kGLBlocksF6xId41, kCountablesF6xId41GL, kCountersF6x, kCountableNamesF6xId41);

// Null for families without GL tables.
const GLFamily* glFamilyOf(core::DeviceID device) {
  switch (device.family()) {
    case 400:
      return &kGLF4x;
    case 500:
      return &kGLF5x;
    case 600:
      return isVbifF6x(device) ? &kGLF6xId41 : &kGLF6x;
    default:
      return nullptr;
  }
}

List countablesList(core::DeviceID device, TAVOMode mode) {
  // Tested before the mode, since glFamilyOf has no tables for family 300 and GL mode would
  // otherwise get an empty list.
  if (device.family() == 300) return ListOf(kCountablesF3x);
  if (isGL(mode)) {
    const GLFamily* family = glFamilyOf(device);
    return family != nullptr ? List{family->countables, family->blocks} : List{nullptr, 0};
  }
  switch (device.family()) {
    case 400:
      return ListOf(kCountablesF4xKernel);
    case 500:
      return ListOf(kCountablesF5xKernel);
    case 600:
      return isVbifF6x(device) ? ListOf(kCountablesF6xId41Kernel) : ListOf(kCountablesF6xKernel);
    default:
      return {nullptr, 0};
  }
}

// An empty list has size 0, so its null entries pointer is not read.
unsigned entryOf(List list, uint64_t index) { return index < list.size ? list.entries[index] : 0; }

}  // namespace

const char* getKernelGroupName(core::BlockID group) { return At(kKernelGroupNames, group, nullptr); }

const GLBlockEntry* getGLBlockOrder(core::DeviceID device, size_t* count) {
  // The count is written in either case, so the pointer passed for it must not be null.
  const GLFamily* family = glFamilyOf(device);
  *count = family != nullptr ? family->blocks : 0;
  return family != nullptr ? family->order : nullptr;
}

const char* getBlockName(core::DeviceID device, core::BlockID id, bool glNaming) {
  const uint32_t family = device.family();
  if (family == 0) return nullptr;
  // The same id can name different blocks: on family 600, id 16 is "GBIF" (or "VBIF" on device 41)
  // under GL naming and "PA_SU" as a kernel group.
  if (glNaming && family >= 400) {
    size_t count = 0;
    const GLBlockEntry* order = getGLBlockOrder(device, &count);
    return id < count ? order[id].name : nullptr;
  }
  return getKernelGroupName(id);
}

unsigned getNumCountables(core::DeviceID device, core::BlockID block, TAVOMode mode) {
  return entryOf(countablesList(device, mode), block);
}

unsigned getNumCounters(core::DeviceID device, core::BlockID block, TAVOMode mode) {
  const GLFamily* family = glFamilyOf(device);
  // The block is checked against the family's size before indexing. On family 600, block 10 (SP)
  // gives 24.
  return isGL(mode) && family != nullptr && block < family->blocks ? family->counters[block] : 0;
}

core::CountableID getCounterID(core::DeviceID device, const core::Block& block, unsigned position, TAVOMode mode) {
  // A position past the block's countables comes back unchanged, so the result alone does not
  // prove that the countable exists.
  if (device.family() != 300 || position >= getNumCountables(device, block.id, mode)) return position;
  // Family 300 uses kernel group ids in both modes: 0 is CP, 5 is VPC and 8 is UCHE. CP position
  // 2, for example, gives id 6.
  switch (block.id) {
    case 0:
      return At(kRemapF3xCP, position, position);
    case 5:
      return At(kRemapF3xVPC, position, position);
    case 8:
      return At(kRemapF3xUCHE, position, position);
    default:
      return position;
  }
}

const char* getCounterName(core::DeviceID device, const core::Countable& countable, TAVOMode mode) {
  const GLFamily* family = glFamilyOf(device);
  // The countable needs its block pointer set, because the name list is chosen by the block's id.
  if (!isGL(mode) || family == nullptr || countable.block == nullptr || countable.block->id >= family->blocks) {
    return "";
  }
  const CountableNameList& list = family->names[countable.block->id];
  // Names are indexed by countable id, not by place in the block.
  return countable.id < list.count ? list.names[countable.id] : "";
}

// Family 400 has a GL block order but no map, so callers must handle null for it too.
const int* getBlockLookupMap(core::DeviceID device) {
  switch (device.family()) {
    case 500:
      return kLookupMapF5x;
    case 600:
      return kLookupMapF6x;
    default:
      return nullptr;
  }
}

unsigned getBlockLookupMapSize(core::DeviceID device) {
  // Derived from the map itself, so a size above 0 means that the map is not null.
  return getBlockLookupMap(device) != nullptr ? kBlockLookupMapSize : 0;
}

}  // namespace util
