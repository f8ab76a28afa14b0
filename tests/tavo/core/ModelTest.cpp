// The core counter model: value type names, countable specs, assignment limits, and block and
// countable lookups by position, name and spec.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/tavo/core/TestAssignment.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/core/Value.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/core/util/Strings.h"

#include <sys/time.h>

namespace {

// Types 1 to 8 have names. Type 0, the first number past the table (9) and the largest 32-bit
// number all give UNKNOWN, so a number outside the table must not index it.
TEST(CoreValue, TypeNames) {
  const struct {
    uint32_t type;
    const char* name;
  } cases[] = {
      {0, "UNKNOWN"},       {1, "LABEL"},           {2, "COUNT"},
      {3, "RATE"},          {4, "PERCENT"},         {5, "GL_UNSIGNED_INT64_AMD"},
      {6, "GL_UNSIGNED_INT"}, {7, "GL_PERCENTAGE_AMD"}, {8, "GL_FLOAT"},
      {9, "UNKNOWN"},       {0xFFFFFFFFu, "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(core::Value::getTypeName(c.type), c.name) << c.type;
}

TEST(CoreStrings, LowerCopyAndDecimal) {
  // The literal is split because a hex escape takes in every hex digit that follows: joined, \xC4
  // and the B of Busy would read as one escape, \xC4B.
  std::string mixed = "Perf_SP_\xC4" "Busy 9";
  util::ToLower(mixed);
  EXPECT_EQ(mixed, "perf_sp_\xC4" "busy 9");  // only ASCII letters change

  char* copy = util::ToChar("GBIF_PWR");
  EXPECT_STREQ(copy, "GBIF_PWR");
  // ToChar hands over a new array, so the caller frees it with delete[].
  delete[] copy;

  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},         {"012", true, 12},     {"4294967295", true, 4294967295u},
      {"4294967296", true, 4294967295u},  // saturates instead of wrapping to a small position
      {"99999999999999999999999999", true, 4294967295u},
      {"", false, 0},         {"12a", false, 0},     {"-1", false, 0},
      {" 1", false, 0},       {"+1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 7;
    EXPECT_EQ(util::ParseDecimal(c.text, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(CoreClock, WallClockSeconds) {
  struct timeval before;
  gettimeofday(&before, nullptr);
  const double now = util::Clock::getTime();
  // The lower bound drops the microseconds of the first reading, and the upper one leaves time for
  // a slow machine: a start at 10.9 accepts 10 up to, but not including, 15.
  EXPECT_GE(now, static_cast<double>(before.tv_sec));
  EXPECT_LT(now, static_cast<double>(before.tv_sec) + 5.0);
}

// A block of n countables (ids = positions) with the given physical counters.
std::unique_ptr<core::Block> MakeBlock(const char* name, unsigned countables, uint32_t counters) {
  // The constructor looks up a name for id 0, which the next line replaces. The countables keep a
  // raw pointer to their block; the block is on the heap, so that pointer stays good when the
  // unique_ptr is returned.
  auto block = std::make_unique<core::Block>(0, core::DeviceID(43), true);
  block->name = name;
  block->numCounters = counters;
  for (unsigned i = 0; i < countables; ++i) block->addCountable(new core::Countable(i, block.get()));
  return block;
}

TEST(CoreCountable, SpecAndReset) {
  auto sp = MakeBlock("SP", 4, 4);
  core::Countable& countable = *sp->getCountable(3u);
  EXPECT_EQ(countable.getCntSpec(), "SP:3");
  EXPECT_TRUE(countable.valid);
  EXPECT_EQ(countable.rangeMin, 0u);
  EXPECT_EQ(countable.rangeMax, UINT64_MAX);
  countable.value = 99;
  countable.reset();
  EXPECT_EQ(countable.value, 0u);
}

TEST(CoreAssignedCounters, EachBlockTakesAsManyAsItHasCounters) {
  auto sp = MakeBlock("SP", 6, 4);
  auto tp = MakeBlock("TP", 2, 1);
  tavotest::PlainAssignment assigned;

  // The second argument of pushBack ends up in the countable's temporary flag, so here SP:2 alone
  // is pushed as temporary.
  for (core::CountableID i = 0; i < 4; ++i) EXPECT_TRUE(assigned.pushBack(*sp->getCountable(i), i == 2)) << i;
  EXPECT_TRUE(sp->getCountable(2u)->temporary);
  EXPECT_FALSE(assigned.pushBack(*sp->getCountable(4u), false)) << "a fifth countable on four counters";
  EXPECT_EQ(assigned.getIndex(*sp->getCountable(4u)), -1);
  EXPECT_EQ(assigned.numCountables(), 4u);

  // Another block's counters are its own.
  EXPECT_TRUE(assigned.pushBack(*tp->getCountable(0u), false));
  EXPECT_FALSE(assigned.pushBack(*tp->getCountable(1u), false));
  EXPECT_EQ(assigned.numBlockCountersAssigned(*sp), 4u);
  EXPECT_EQ(assigned.numBlockCountersAssigned(*tp), 1u);

  // Removing one keeps the order of the rest and frees a counter.
  EXPECT_TRUE(assigned.unassignCounter(*sp->getCountable(1u), true));
  EXPECT_TRUE(sp->getCountable(1u)->temporary);
  EXPECT_FALSE(assigned.unassignCounter(*sp->getCountable(1u), false)) << "not assigned any more";
  // The list was SP:0, SP:1, SP:2, SP:3, TP:0. Without SP:1 the later ones move down by one, so
  // TP:0 goes from index 4 to 3 and index 4 is free for SP:4 below.
  EXPECT_EQ(assigned.getCountable(0), sp->getCountable(0u));
  EXPECT_EQ(assigned.getCountable(1), sp->getCountable(2u));
  EXPECT_EQ(assigned.getCountable(3), tp->getCountable(0u));
  EXPECT_EQ(assigned.getCountable(4), nullptr);
  EXPECT_TRUE(assigned.pushBack(*sp->getCountable(4u), false));
  EXPECT_EQ(assigned.getIndex(*sp->getCountable(4u)), 4);

  // A clone is independent of the original.
  std::unique_ptr<core::AssignedCounters> trial(assigned.clone());
  // Both lists point to the same countables; what the clone has of its own is the list. TP:0 must
  // leave it first, as TP has one counter for TP:1 to take.
  EXPECT_TRUE(trial->unassignCounter(*tp->getCountable(0u), false));
  EXPECT_TRUE(trial->assignCounter(*tp->getCountable(1u)));
  EXPECT_TRUE(assigned.isCountableAssigned(*tp->getCountable(0u)));
  EXPECT_FALSE(assigned.isCountableAssigned(*tp->getCountable(1u)));

  // Values 10 to 14 make the reset visible, and SP:5, which was not assigned, must keep its 7.
  for (size_t i = 0; i < assigned.numCountables(); ++i) assigned.getCountable(i)->value = 10 + i;
  sp->getCountable(5u)->value = 7;
  assigned.resetCountables();
  for (size_t i = 0; i < assigned.numCountables(); ++i) EXPECT_EQ(assigned.getCountable(i)->value, 0u);
  EXPECT_EQ(sp->getCountable(5u)->value, 7u) << "only assigned countables are reset";
}

// The offline monitor of a family-600 device in GL numbering: 19 named blocks with named countables.
class CoreMonitorLookup : public testing::Test {
 protected:
  void SetUp() override {
    // Device and mode go in before initDefaultBlocks, which picks the blocks and their ids from
    // them. If the count is wrong, the fatal assertion also keeps the test body from running,
    // where blocks are used without a null check.
    monitor_.setDeviceId(core::DeviceID(43));
    monitor_.setMode(TAVOModeGL);
    monitor_.initDefaultBlocks();
    ASSERT_EQ(monitor_.numBlocks(), 19u);
  }
  core::PerformanceMonitor monitor_;
};

// Digits are read as a position, so 012 is block 12, VSC. 4294967296 must find nothing; wrapped to
// 32 bits it would be 0 and find CP. Other text has to match a whole name, in upper or lower case.
TEST_F(CoreMonitorLookup, BlocksByPositionOrName) {
  const struct {
    const char* text;
    const char* block;  // null: none
    bool named;         // isBlockValid: names only, no positions
  } cases[] = {
      {"12", "VSC", false},       {"012", "VSC", false},     {"0", "CP", false},
      {"18", "ALWAYSON", false},  {"19", nullptr, false},    {"4294967296", nullptr, false},
      {"99999999999999999999999", nullptr, false},           {"sp", "SP", true},
      {"Sp", "SP", true},         {"gbif_pwr", "GBIF_PWR", true},
      {"S", nullptr, false},      {"SP ", nullptr, false},   {"-1", nullptr, false},
      {"1a", nullptr, false},     {"", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    core::Block* block = monitor_.getBlock(std::string(c.text));
    if (c.block == nullptr) {
      EXPECT_EQ(block, nullptr);
    } else {
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(block->name, c.block);
    }
    EXPECT_EQ(monitor_.isBlockValid(c.text), c.named);
  }
  EXPECT_EQ(monitor_.getBlock(10u)->name, "SP");
  EXPECT_EQ(monitor_.getBlock(19u), nullptr);
  EXPECT_FALSE(monitor_.isBlockValid(nullptr));
}

// SP has 85 countables, so position 84 is the last and 85 finds none. The part before the colon
// may be a position too: 10:84 is SP:84. Results are compared by address, so a lookup must return
// the monitor's own object, not an equal one.
TEST_F(CoreMonitorLookup, CountablesByPositionNameOrSpec) {
  core::Block* sp = monitor_.getBlock(10u);
  const struct {
    const char* spec;
    core::Countable* countable;
  } cases[] = {
      {"SP:3", sp->getCountable(3u)},  // a digit string is a position
      {"sp:0", sp->getCountable(0u)},
      {"10:84", sp->getCountable(84u)},
      {"SP:perf_sp_alu_working_cycles", sp->getCountable(1u)},
      {"SP:85", nullptr},
      {"SP:", nullptr},
      {":3", nullptr},
      {"SP", nullptr},
      {":", nullptr},
      {"XX:1", nullptr},
      {"SP:3:4", nullptr},  // split at the first colon: "3:4" is no countable name
      {"SP:99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(monitor_.getCountable(std::string(c.spec)), c.countable);
  }
  EXPECT_EQ(monitor_.getCountable(10u, 3u), sp->getCountable(3u));
  EXPECT_EQ(monitor_.getCountable(std::string("sp"), 3u), sp->getCountable(3u));
  // Upper case finds countable 2 here and lower case finds countable 1 in the table above, so
  // countable names ignore case as block names do.
  EXPECT_EQ(monitor_.getCountable(std::string("SP"), std::string("PERF_SP_EFU_WORKING_CYCLES")), sp->getCountable(2u));
  EXPECT_EQ(monitor_.getCountable(19u, 0u), nullptr);
  EXPECT_EQ(monitor_.getCountable(10u, 85u), nullptr);
  EXPECT_EQ(monitor_.getCountable(std::string("nope"), 0u), nullptr);
  EXPECT_EQ(sp->getCountable(3u)->getCntSpec(), "SP:3");
}

}  // namespace
