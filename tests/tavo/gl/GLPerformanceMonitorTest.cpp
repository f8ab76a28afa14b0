// The GL backend's monitor logic over a scripted performance-monitor driver (FakeGL): blocks from the
// driver's groups, the SP workarounds, selection, result parsing and measurements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/tavo/gl/FakeGL.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/gl/GLPerformanceMonitor.h"

#include <GLES2/gl2.h>  // after our headers

namespace {

// Family-600 GL ids of the blocks the tests use.
constexpr uint32_t kRbbm = 1;
constexpr uint32_t kSp = 10;
constexpr uint32_t kAlwaysOn = 18;

// Tests script fake_ first and call make() afterwards, because queryResources() is what turns the
// driver's groups and counter types into blocks.
class GLMonitorTest : public ::testing::Test {
 protected:
  // Makes the monitor over the script as it stands.
  gl::PerformanceMonitor& make(bool sp1 = false, bool sp2 = false) {
    // The new monitor is constructed before the assignment destroys the previous one, so for a
    // moment two live over the same script. References obtained from an earlier make() dangle from
    // here on.
    monitor_ = std::make_unique<gl::PerformanceMonitor>();
    monitor_->setWorkarounds(sp1, sp2);
    EXPECT_TRUE(monitor_->queryResources());
    return *monitor_;
  }
  // The block argument is a position in the monitor's block list, not a GL id. The default group
  // order puts SP at position 10, so kSp works as both; with fake_.groups = {kSp} the same block
  // is at position 0.
  core::Countable& countable(uint32_t block, uint32_t position) {
    core::Countable* c = monitor_->getCountable(block, position);
    EXPECT_NE(c, nullptr) << block << ":" << position;
    return *c;
  }
  // The assignment as "<position>" or "<position>t" (temporary), in order.
  std::vector<std::string> assignment() {
    std::vector<std::string> out;
    core::AssignedCounters* a = monitor_->getAssignedCounters();
    for (size_t i = 0; i < a->numCountables(); ++i) {
      core::Countable* c = a->getCountable(i);
      out.push_back(c->getCntSpec() + (c->temporary ? "t" : ""));
    }
    return out;
  }

  // Declared before monitor_ so that it is destroyed after it: the monitor's destructor still ends
  // and deletes its GL monitor through this fake's function table.
  fakegl::FakeGL fake_;
  std::unique_ptr<gl::PerformanceMonitor> monitor_;
};

TEST_F(GLMonitorTest, BlocksFollowTheDriversGroupsWithCatalogueSizesAndDriverTypes) {
  fake_.groups = {kSp, kRbbm, 99};  // the driver's order, with a group the catalogue does not know
  fake_.groupNames[99] = "MYSTERY";
  fake_.counterTypes[{kSp, 4}] = gl::GL_PERCENTAGE_AMD;
  gl::PerformanceMonitor& m = make();

  EXPECT_EQ(m.getDeviceId().id(), 43u);
  ASSERT_EQ(fake_.enabled, std::vector<GLenum>{gl::GL_PERFMON_GLOBAL_MODE_VLMR});
  ASSERT_EQ(m.numBlocks(), 3u);
  struct Expected {
    const char* name;
    uint32_t id;
    uint32_t numCounters;
    size_t numCountables;
  };
  // SP and RBBM take their sizes from the catalogue. Group 99 keeps the driver's name and becomes
  // an empty block, which still occupies its place so that positions go on matching the driver's
  // order.
  const Expected expected[] = {{"SP", kSp, 24, 85}, {"RBBM", kRbbm, 4, 14}, {"MYSTERY", 99, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const core::Block* b = m.getBlock(static_cast<core::BlockID>(i));
    EXPECT_EQ(b->name, expected[i].name);
    EXPECT_EQ(b->id, expected[i].id);
    EXPECT_EQ(b->numCounters, expected[i].numCounters);
    EXPECT_EQ(b->numCountables(), expected[i].numCountables);
  }
  const auto& sp3 = static_cast<const gl::Countable&>(*m.getCountable(0u, 3u));
  EXPECT_EQ(m.getCountable(0u, 0u)->name, "PERF_SP_BUSY_CYCLES");  // from the catalogue
  EXPECT_EQ(sp3.type, core::Value::GL_UNSIGNED_INT64_AMD);
  EXPECT_EQ(sp3.rangeMin, 3u);
  EXPECT_EQ(sp3.rangeMax, 1003u);
  EXPECT_TRUE(sp3.valid);
  EXPECT_FALSE(m.getCountable(0u, 4u)->valid);  // not 64-bit
}

TEST_F(GLMonitorTest, NoGroupsMeansNoBlocks) {
  fake_.groups.clear();
  // Both workarounds are on although there is no SP block to take helpers from, so setting up must
  // cope with its absence.
  EXPECT_EQ(make(true, true).numBlocks(), 0u);
}

TEST_F(GLMonitorTest, SpWorkaroundsPlaceTheirHelperCountablesFirst) {
  struct Case {
    const char* name;
    bool sp1, sp2;
    std::vector<uint32_t> assign;  // SP positions, in order
    std::vector<std::string> expected;
  };
  // The ordinals in the names count entries already in the list, helpers included. With the first
  // workaround, 0t, 2, 3 and 4 fill four places, so 1t goes in ahead of 6; with the second, 2, 3
  // and 4 fill three and 1t goes in ahead of 5. A helper the caller asked for itself is an
  // ordinary entry without the "t" and is not added a second time.
  const Case cases[] = {
      {"none", false, false, {5, 6}, {"SP:5", "SP:6"}},
      {"first: helper 0 before the first", true, false, {5}, {"SP:0t", "SP:5"}},
      {"first: helper 1 before the fifth", true, false, {2, 3, 4, 6},
       {"SP:0t", "SP:2", "SP:3", "SP:4", "SP:1t", "SP:6"}},
      {"second: helper 1 before the fourth", false, true, {2, 3, 4, 5}, {"SP:2", "SP:3", "SP:4", "SP:1t", "SP:5"}},
      {"first: the helper itself asked for first", true, false, {0, 7}, {"SP:0", "SP:7"}},
      {"second: the helper already placed", false, true, {1, 2, 3, 4}, {"SP:1", "SP:2", "SP:3", "SP:4"}},
      {"again: nothing added", true, false, {5, 5}, {"SP:0t", "SP:5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.sp1, c.sp2);
    // Assigning a countable that is already in the list also returns true, as the {5, 5} case
    // shows, so the result does not tell whether the list grew.
    for (uint32_t p : c.assign) EXPECT_TRUE(monitor_->getAssignedCounters()->assignCounter(countable(kSp, p)));
    EXPECT_EQ(assignment(), c.expected);
  }
}

TEST_F(GLMonitorTest, CloneKeepsTheWorkarounds) {
  make(true, false);
  // The caller owns what clone() returns, hence the unique_ptr.
  std::unique_ptr<core::AssignedCounters> copy(monitor_->getAssignedCounters()->clone());
  ASSERT_TRUE(copy->assignCounter(countable(kSp, 5)));
  // Two entries, helper 0 and SP:5, show that the copy applies the first workaround itself; the
  // original list stays empty.
  EXPECT_EQ(copy->numCountables(), 2u);
  EXPECT_EQ(monitor_->getAssignedCounters()->numCountables(), 0u);
}

TEST_F(GLMonitorTest, ResetSelectsOnly64BitCountablesAndMarksRefusedOnes) {
  fake_.counterTypes[{kSp, 2}] = gl::GL_PERCENTAGE_AMD;
  fake_.failingSelections.insert({kSp, 3});
  gl::PerformanceMonitor& m = make();
  core::AssignedCounters& a = *m.getAssignedCounters();
  // Of these four, SP:2 is left out for its type and SP:3 is refused by the driver with a GL
  // error. That leaves 1 and 4 as recorded selections, and one refusal does not stop the ones
  // after it.
  for (uint32_t p : {1u, 2u, 3u, 4u}) a.pushBack(countable(kSp, p), false);

  m.reset();
  ASSERT_NE(m.glMonitor(), 0u);
  EXPECT_TRUE(m.monitorActive());
  EXPECT_EQ(fake_.activeMonitor, m.glMonitor());
  ASSERT_EQ(fake_.selections.size(), 2u);
  EXPECT_EQ(fake_.selections[0].counter, 1u);
  EXPECT_EQ(fake_.selections[1].counter, 4u);
  EXPECT_TRUE(countable(kSp, 1).valid);
  EXPECT_FALSE(countable(kSp, 2).valid);
  EXPECT_FALSE(countable(kSp, 3).valid);
  EXPECT_TRUE(countable(kSp, 4).valid);

  // A restart replaces the GL monitor.
  const GLuint first = m.glMonitor();
  m.reset();
  EXPECT_NE(m.glMonitor(), first);
  // One live monitor after two resets means the first was deleted and not just forgotten.
  EXPECT_EQ(fake_.liveMonitors.size(), 1u);
}

TEST_F(GLMonitorTest, ParsesResultRecords) {
  struct Record {
    uint32_t group, counter;
    uint64_t value;
  };
  struct Case {
    const char* name;
    std::vector<Record> records;
    size_t truncateBy;  // bytes dropped from the end
    uint64_t sp1, sp5;  // values after the parse (start: 7 each)
  };
  const uint64_t k48 = uint64_t{1} << 48;
  // Both values start at 7, so a record that was not applied (7) can be told from one that was
  // read as 0. An unknown group or counter is skipped and parsing goes on, whereas a countable
  // that is not 64-bit ends it: SP:5 keeps its 7 although its record is complete.
  const Case cases[] = {
      {"plain", {{0, 1, 10}, {0, 5, 50}}, 0, 10, 50},
      {"2^48 and above read as 0", {{0, 1, k48}, {0, 5, k48 - 1}}, 0, 0, k48 - 1},
      {"unknown group and counter skipped", {{9, 1, 1}, {0, 999, 2}, {0, 5, 50}}, 0, 7, 50},
      {"truncated record stops", {{0, 1, 10}, {0, 5, 50}}, 1, 10, 7},
      {"a countable of another layout stops", {{0, 1, 10}, {0, 2, 20}, {0, 5, 50}}, 0, 10, 7},
  };
  // With SP as the sole group its position is 0, and the records name the group by that position,
  // not by the GL id 10.
  fake_.groups = {kSp};
  fake_.counterTypes[{kSp, 2}] = GL_UNSIGNED_INT;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gl::PerformanceMonitor& m = make();
    countable(0, 1).value = 7;
    countable(0, 5).value = 7;
    std::vector<uint8_t> bytes;
    for (const Record& r : c.records) {
      // The fake serves here as an encoder: each record is built in its result buffer, which must
      // be emptied first, and copied out. The bytes then go straight to parseResults() without a
      // driver read.
      fake_.result.clear();
      fake_.addRecord(r.group, r.counter, r.value);
      bytes.insert(bytes.end(), fake_.result.begin(), fake_.result.end());
    }
    // Dropping one byte leaves the last record incomplete; the whole records before it still
    // count.
    bytes.resize(bytes.size() - c.truncateBy);
    gl::ResultBuffer buffer;
    buffer.assign(bytes.data(), bytes.size());
    m.parseResults(buffer);
    EXPECT_EQ(countable(0, 1).value, c.sp1);
    EXPECT_EQ(countable(0, 5).value, c.sp5);
  }
}

TEST_F(GLMonitorTest, AMeasurementReadsRestartsAndTimesWithTheAlwaysOnCounter) {
  gl::PerformanceMonitor& m = make();
  m.determineSampleTimeSource();
  ASSERT_EQ(m.getTimeSource(), core::PerformanceMonitor::kTimeAlwaysOn);
  ASSERT_TRUE(m.getAssignedCounters()->assignCounter(countable(kSp, 5)));
  ASSERT_TRUE(m.beginProfiling());  // restart and a priming measurement
  // The restart begins once, then the priming measurement ends that monitor and begins the next:
  // two begins, one end.
  EXPECT_EQ(fake_.begins, 2);
  EXPECT_EQ(fake_.ends, 1);

  fake_.addRecord(kAlwaysOn, 0, 9600000);  // half a second at 19.2 MHz
  fake_.addRecord(kSp, 5, 1234);
  // The id is kept because a measurement does not reuse the GL monitor: it ends it, reads the
  // result and starts a new one.
  const GLuint before = m.glMonitor();
  const double started = m.getCpuTime();
  const double dt = m.acquireMeasurement();
  EXPECT_DOUBLE_EQ(dt, 0.5);
  EXPECT_EQ(countable(kSp, 5).value, 1234u);
  EXPECT_NE(m.glMonitor(), before);
  EXPECT_TRUE(m.monitorActive());
  EXPECT_EQ(fake_.begins, 3);
  EXPECT_EQ(fake_.resultReads, 1);  // the priming measurement had an empty result: nothing was read
  EXPECT_GE(m.getCpuTime(), started);
  // The CPU clock is tracked alongside, even though dt came from the always-on counter.
  EXPECT_DOUBLE_EQ(m.getCpuDelta(), m.getCpuTime() - started);
  EXPECT_TRUE(fake_.pendingErrors.empty());
}

TEST_F(GLMonitorTest, AnIntervalMeasurementSleepsOutTheInterval) {
  gl::PerformanceMonitor& m = make();
  m.acquireMeasurement();
  const double start = util::Clock::getTime();
  // The first measurement marks the start of the interval. The bounds sit 0.05 s below the
  // requested 0.3 s, since some of the interval may have passed before start was taken.
  m.acquireMeasurement(0.3);
  EXPECT_GE(util::Clock::getTime() - start, 0.25);
  EXPECT_GE(m.getCpuDelta(), 0.25);
}

TEST_F(GLMonitorTest, InfoNamesTheModelAndResetCountersIsRefused) {
  gl::PerformanceMonitor& m = make();
  TAVOInfo_struct info{};
  ASSERT_EQ(m.getInfo(&info), 0);
  EXPECT_STREQ(info.deviceName, "C640");
  EXPECT_STREQ(info.renderer, "Corvane (TM) 640");
  // The refusal is reported on stdout and not through a return value, so the output has to be
  // captured around the call.
  testing::internal::CaptureStdout();
  m.resetCounters(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "This operation is not supported on this mode\n");
}

TEST_F(GLMonitorTest, DestructionEndsAndDeletesTheRunningMonitor) {
  gl::PerformanceMonitor& m = make();
  m.reset();
  ASSERT_EQ(fake_.liveMonitors.size(), 1u);
  // This is the unique_ptr's reset(), which destroys the monitor, unlike m.reset() above, which
  // restarts it. From here on m dangles.
  monitor_.reset();
  EXPECT_TRUE(fake_.liveMonitors.empty());
  EXPECT_EQ(fake_.activeMonitor, 0u);
}

}  // namespace
