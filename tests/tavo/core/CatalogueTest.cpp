// The counter catalogue: countables and physical counters per block in both numberings, block names,
// the family-300 countable ids, the kernel-to-GL lookup maps and the countable names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/util/Catalogue.h"

namespace {

using core::DeviceID;

constexpr TAVOMode kGL = TAVOModeGL;
constexpr TAVOMode kKernel = TAVOModeKERNEL;

// One device per family, and the family-600 device with its own tables.
const DeviceID kF2x(4), kF3x(12), kF4x(16), kF5x(27), kF6x(43), kF6xId41(41);

TEST(CoreCatalogue, CountablesAndCountersPerBlock) {
  const struct {
    DeviceID device;
    core::BlockID block;
    TAVOMode mode;
    unsigned countables;
    unsigned counters;
  } cases[] = {
      {kF4x, 12, kGL, 4, 4},       // RB_SAMPLES
      {kF4x, 2, kGL, 44, 8},       // the GL and kernel counts differ on purpose
      {kF4x, 2, kKernel, 45, 0},   // kernel counter slots come from the driver library
      {kF4x, 17, kGL, 3, 3},
      {kF4x, 18, kGL, 0, 0},       // beyond the GL list
      {kF4x, 15, kKernel, 0, 0},   // groups 15 to 22 have none
      {kF4x, 24, kKernel, 23, 0},
      {kF4x, 25, kKernel, 0, 0},
      {kF5x, 8, kGL, 19, 4},       // LRZ
      {kF5x, 19, kGL, 4, 4},       // SW
      {kF5x, 20, kGL, 0, 0},
      {kF5x, 27, kKernel, 1, 0},
      {kF5x, 28, kKernel, 0, 0},
      {kF6x, 16, kGL, 78, 4},      // GBIF
      {kF6x, 17, kGL, 4, 3},       // GBIF_PWR
      {kF6x, 18, kGL, 1, 1},       // ALWAYSON
      {kF6x, 13, kKernel, 78, 0},
      {kF6x, 14, kKernel, 4, 0},
      {kF6xId41, 16, kGL, 112, 4}, // VBIF
      {kF6xId41, 17, kGL, 3, 3},
      {kF6xId41, 13, kKernel, 112, 0},
      {kF6xId41, 14, kKernel, 3, 0},
      {kF6xId41, 10, kGL, 85, 24},
      {kF3x, 13, kGL, 112, 0},     // family 300 ignores the numbering and has no GL counter table
      {kF3x, 13, kKernel, 112, 0},
      {kF3x, 24, kKernel, 1, 0},
      {kF3x, 25, kKernel, 0, 0},
      {kF2x, 0, kGL, 0, 0},
      {DeviceID(), 0, kGL, 0, 0},
      {kF6x, 0xFFFFFFFFu, kGL, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.device) << " block " << c.block << " mode "
                                    << c.mode);
    EXPECT_EQ(util::getNumCountables(c.device, c.block, c.mode), c.countables);
    EXPECT_EQ(util::getNumCounters(c.device, c.block, c.mode), c.counters);
  }
}

TEST(CoreCatalogue, BlockNamesByNumbering) {
  const struct {
    DeviceID device;
    core::BlockID block;
    bool glNaming;
    const char* name;  // null: none
  } cases[] = {
      {kF4x, 12, true, "RB_SAMPLES"}, {kF4x, 12, false, "PWR"},     {kF4x, 15, true, "PWR"},
      {kF5x, 8, true, "LRZ"},         {kF5x, 19, true, "SW"},       {kF5x, 20, true, nullptr},
      {kF6x, 16, true, "GBIF"},       {kF6x, 17, true, "GBIF_PWR"}, {kF6x, 13, false, "VBIF"},
      {kF6xId41, 16, true, "VBIF"},   {kF6xId41, 17, true, "VBIF_PWR"}, {kF6x, 18, true, "ALWAYSON"},
      {kF3x, 12, true, "PWR"},        {kF2x, 0, true, "CP"},        {kF6x, 29, false, "GMU_PWC"},
      {kF6x, 30, false, nullptr},     {DeviceID(), 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.device) << " block " << c.block);
    const char* name = util::getBlockName(c.device, c.block, c.glNaming);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST(CoreCatalogue, Family300CountableIdsFollowTheHardwareNumbering) {
  const struct {
    DeviceID device;
    core::BlockID block;
    unsigned position;
    core::CountableID id;
  } cases[] = {
      {kF3x, 0, 0, 0},   {kF3x, 0, 2, 6},    {kF3x, 0, 29, 48}, {kF3x, 0, 30, 30},  // beyond the list
      {kF3x, 5, 1, 2},   {kF3x, 5, 9, 10},   {kF3x, 5, 10, 10}, {kF3x, 8, 5, 8},
      {kF3x, 8, 17, 20}, {kF3x, 8, 18, 18},  {kF3x, 1, 2, 2},   {kF4x, 0, 2, 2},
      {kF6x, 8, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.device) << " block " << c.block << " position "
                                    << c.position);
    const core::Block block(c.block, c.device, false);
    EXPECT_EQ(util::getCounterID(c.device, block, c.position, kKernel), c.id);
    EXPECT_EQ(util::getCounterID(c.device, block, c.position, kGL), c.id);
  }
}

TEST(CoreCatalogue, LookupMapsAgreeWithTheGLBlockOrders) {
  const struct {
    DeviceID device;
    unsigned group;
    int glBlock;
  } cases[] = {
      {kF5x, 25, 8}, {kF6x, 25, 14}, {kF5x, 12, -1}, {kF6x, 27, 18}, {kF5x, 27, -1}, {kF5x, 8, 9}, {kF6x, 13, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.device) << " group " << c.group);
    ASSERT_NE(util::getBlockLookupMap(c.device), nullptr);
    EXPECT_EQ(util::getBlockLookupMap(c.device)[c.group], c.glBlock);
  }
  // Both tables say the same thing: each mapped group is the kernel group of its GL block, and each GL
  // block with a kernel group inside the map is found there.
  for (DeviceID device : {kF5x, kF6x, kF6xId41}) {
    SCOPED_TRACE(static_cast<const char*>(device));
    const int* map = util::getBlockLookupMap(device);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(util::getBlockLookupMapSize(device), 28u);
    size_t count = 0;
    const util::GLBlockEntry* order = util::getGLBlockOrder(device, &count);
    ASSERT_NE(order, nullptr);
    for (unsigned group = 0; group < 28; ++group) {
      if (map[group] < 0) continue;
      ASSERT_LT(static_cast<size_t>(map[group]), count);
      EXPECT_EQ(order[map[group]].kernelGroup, static_cast<int>(group));
    }
    for (size_t gl = 0; gl < count; ++gl) {
      if (order[gl].kernelGroup >= 0 && order[gl].kernelGroup < 28) {
        EXPECT_EQ(map[order[gl].kernelGroup], static_cast<int>(gl)) << order[gl].name;
      }
    }
  }
  for (DeviceID device : {kF2x, kF3x, kF4x, DeviceID()}) {
    EXPECT_EQ(util::getBlockLookupMap(device), nullptr);
    EXPECT_EQ(util::getBlockLookupMapSize(device), 0u);
  }
}

// Upper-case words (letters and digits, the first a letter) joined by single '_'.
bool IsUpperCaseWords(const std::string& name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z' || name.back() == '_') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool word = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!word && !(c == '_' && name[i - 1] != '_')) return false;
  }
  return true;
}

// The name of the countable at a GL position, through the catalogue's own lookup.
std::string NameAt(DeviceID device, core::BlockID block, core::CountableID id, TAVOMode mode = kGL) {
  core::Block owner(block, device, mode == kGL);
  core::Countable countable(id, &owner);
  return util::getCounterName(device, countable, mode);
}

TEST(CoreCatalogue, CountableNamesCoverEveryGLCountableOnce) {
  const struct {
    DeviceID device;
    unsigned total;
    const char* firstNames[2][4];  // {block name, three first names}
  } cases[] = {
      {kF4x, 540, {{"CP", "CP_ALWAYS_COUNT", "CP_BUSY", "CP_PFP_IDLE"}}},
      {kF5x, 538, {{"CP", "PERF_CP_ALWAYS_COUNT", "PERF_CP_BUSY_GFX_CORE_IDLE", "PERF_CP_BUSY_CYCLES"}}},
      {kF6x, 626, {{"SP", "PERF_SP_BUSY_CYCLES", "PERF_SP_ALU_WORKING_CYCLES", "PERF_SP_EFU_WORKING_CYCLES"}}},
      {kF6xId41, 659, {{"SP", "PERF_SP_BUSY_CYCLES", "PERF_SP_ALU_WORKING_CYCLES", "PERF_SP_EFU_WORKING_CYCLES"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<const char*>(c.device));
    size_t blocks = 0;
    const util::GLBlockEntry* order = util::getGLBlockOrder(c.device, &blocks);
    ASSERT_NE(order, nullptr);
    unsigned total = 0;
    unsigned prefixed = 0;
    for (core::BlockID block = 0; block < blocks; ++block) {
      SCOPED_TRACE(order[block].name);
      const unsigned count = util::getNumCountables(c.device, block, kGL);
      std::set<std::string> seen;
      for (core::CountableID id = 0; id < count; ++id) {
        const std::string name = NameAt(c.device, block, id);
        EXPECT_TRUE(IsUpperCaseWords(name)) << name;
        EXPECT_TRUE(seen.insert(name).second) << name << " repeats";
        if (name.compare(0, 5, "PERF_") == 0) ++prefixed;
      }
      EXPECT_EQ(NameAt(c.device, block, count), "") << "a name beyond the block's countables";
      total += count;
    }
    EXPECT_EQ(total, c.total);
    // Family 400 names carry no prefix, most later ones do.
    if (c.device.family() == 400) {
      EXPECT_EQ(prefixed, 0u);
    } else {
      EXPECT_GT(prefixed, total / 2);
    }
    for (const auto& first : c.firstNames) {
      if (first[0] == nullptr) continue;
      for (core::BlockID block = 0; block < blocks; ++block) {
        if (std::string(order[block].name) != first[0]) continue;
        for (core::CountableID id = 0; id < 3; ++id) EXPECT_EQ(NameAt(c.device, block, id), first[id + 1]);
      }
    }
  }
  // Names exist only in GL numbering and for families 400 to 600.
  EXPECT_EQ(NameAt(kF6x, 10, 0, kKernel), "");
  EXPECT_EQ(NameAt(kF3x, 0, 0), "");
  EXPECT_EQ(NameAt(DeviceID(), 0, 0), "");
  EXPECT_EQ(NameAt(kF6x, 19, 0), "");
}

}  // namespace
