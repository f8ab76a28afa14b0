// The kernel backend over the fake graphics support library, loaded by the backend's default name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/tavo/kernel/KernelTestSupport.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/kernel/KernelPerformanceMonitor.h"
#include "tools/tavo/src/kernel/VSLManager.h"

namespace {

// Each test drives a kernel::PerformanceMonitor against the fake library and checks both what the
// monitor reports and which vsl_ calls the fake counted. The fixture binds the fake before a test,
// make() builds the monitor and its blocks, and assign() places a countable that beginProfiling()
// later selects. Chip id and slot counts have to be set on the fake before make(), because the
// monitor takes them in while it is built and queried.
constexpr uint32_t kRbbm = 1;
constexpr uint32_t kSp = 10;

class KernelMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = kerneltest::OpenFake(nullptr); }
  void TearDown() override {
    // The monitor goes first, so the calls its destructor makes are included in the two checks
    // that follow.
    monitor_.reset();
    // Whatever a test did, the backend never called with a closed device or context, and left none open.
    EXPECT_EQ(fake_.misuseCount(), 0u);
    EXPECT_EQ(fake_.contextOpen(), 0);
  }
  kernel::PerformanceMonitor& make() {
    monitor_ = std::make_unique<kernel::PerformanceMonitor>();
    EXPECT_TRUE(monitor_->queryResources());
    return *monitor_;
  }
  // Needs make() to have run, as monitor_ is empty until then. The position is the index within
  // the block, which can differ from the hardware id that getId() returns.
  kernel::Countable& countable(uint32_t group, uint32_t position) {
    core::Countable* c = monitor_->getCountable(group, position);
    EXPECT_NE(c, nullptr) << group << ":" << position;
    return static_cast<kernel::Countable&>(*c);
  }
  bool assign(uint32_t group, uint32_t position) {
    return monitor_->getAssignedCounters()->assignCounter(countable(group, position));
  }

  FakeVslControl fake_;
  std::unique_ptr<kernel::PerformanceMonitor> monitor_;
};

TEST_F(KernelMonitorTest, DeviceComesFromTheChipId) {
  struct Case {
    uint32_t chipId;
    uint32_t device;
  };
  // The first two pairs differ only in their low bytes and still give one device each; a chip id
  // that matches nothing gives device 0.
  const Case cases[] = {{0x06040000, 43}, {0x060400ff, 43}, {0x05020000, 27}, {0x05020100, 27},
                        {0x03020000, 12}, {0x09090900, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chipId);
    fake_.setChipId(c.chipId);
    // Local to the loop body, so each pass closes its device and the next one opens it afresh with
    // the new chip id. Six cases therefore make six opens and six closes.
    kernel::PerformanceMonitor m;
    EXPECT_EQ(m.getDeviceId().id(), c.device);
    EXPECT_STREQ(m.getType(), "KERNEL");
    EXPECT_EQ(m.getInfo(nullptr), TAVO_NOT_SUPPORTED);
  }
  EXPECT_EQ(fake_.callCount("vsl_device_open"), 6u);
  EXPECT_EQ(fake_.callCount("vsl_device_close"), 6u);
}

TEST_F(KernelMonitorTest, BlocksAreTheThirtyGroupsWithReportedOrBuiltInSlots) {
  fake_.setSlots(0, 4);    // built-in: 1
  fake_.setSlots(kSp, -1);  // an absurd report, capped
  kernel::PerformanceMonitor& m = make();
  ASSERT_EQ(m.numBlocks(), 30u);
  struct Expected {
    uint32_t group;
    const char* name;
    uint32_t numCounters;
    size_t numCountables;  // family 600, kernel numbering
  };
  const Expected expected[] = {
      {0, "CP", 4, 50}, {1, "RBBM", 2, 14}, {14, "VBIF_PWR", 3, 4},
      {kSp, "SP", util::VSLManager::kMaxReportedCount, 85}, {20, "TCM", 0, 0}, {27, "ALWAYSON", 0, 1},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.group);
    const core::Block* b = m.getBlock(e.group);
    EXPECT_EQ(b->id, e.group);
    EXPECT_EQ(b->name, e.name);
    EXPECT_EQ(b->numCounters, e.numCounters);
    EXPECT_EQ(b->numCountables(), e.numCountables);
  }
  EXPECT_EQ(countable(kSp, 3).type, core::Value::GL_UNSIGNED_INT64_AMD);
  // A group with no slots accepts no countable.
  EXPECT_FALSE(assign(27, 0));
  EXPECT_TRUE(assign(0, 1));
  EXPECT_TRUE(assign(0, 1));  // already placed
  // Placing the same countable twice reports success but takes one entry, and the refused one
  // takes none.
  EXPECT_EQ(m.getAssignedCounters()->numCountables(), 1u);
}

TEST_F(KernelMonitorTest, Family300CountablesCarryTheirHardwareIds) {
  fake_.setChipId(0x03020000);
  make();
  EXPECT_EQ(countable(0, 2).getId(), 6u);  // "CP" position 2
  EXPECT_EQ(countable(8, 5).getId(), 8u);  // "UCHE" position 5
}

TEST_F(KernelMonitorTest, ProfilingSelectsReadsDeltasAndReleases) {
  // The refusal shows only when beginProfiling() selects: placing SP 4 still succeeds, profiling
  // still starts, and just that countable ends up not valid.
  fake_.refuseSelect(kSp, 4);
  kernel::PerformanceMonitor& m = make();
  ASSERT_TRUE(assign(kRbbm, 1));
  ASSERT_TRUE(assign(kSp, 3));
  ASSERT_TRUE(assign(kSp, 4));
  fake_.setValue(kSp, 3, 1000);
  ASSERT_TRUE(m.beginProfiling());  // selects, then a priming measurement
  EXPECT_TRUE(fake_.isSelected(kSp, 3));
  EXPECT_TRUE(countable(kSp, 3).valid);
  EXPECT_FALSE(countable(kSp, 4).valid);
  EXPECT_EQ(countable(kSp, 3).value, 1000u);

  struct Step {
    uint64_t raw;
    uint64_t expected;
  };
  // The priming read left 1000, so 1500 gives 500 and an unchanged 1500 gives 0. A raw value below
  // the previous one is taken whole, 200 here, where subtracting 1500 would wrap around.
  for (const Step& s : {Step{1500, 500}, Step{1500, 0}, Step{200, 200}}) {
    fake_.setValue(kSp, 3, s.raw);
    fake_.setValue(kRbbm, 1, s.raw * 2);
    m.acquireMeasurement();
    EXPECT_EQ(countable(kSp, 3).value, s.expected) << s.raw;
  }
  // The library's multi-read takes every selected counter at once.
  EXPECT_EQ(fake_.callCount("vsl_perfcounter_read"), 0u);
  // One multi-read for the priming measurement and one for each of the three steps.
  EXPECT_EQ(fake_.callCount("vsl_perfcounters_read"), 4u);
  // RBBM countable 1 is the GPU clock of this family's kernel numbering only when it is the time source.
  m.determineSampleTimeSource();
  // The last step left this counter at 200 * 2 = 400, so the delta is 19200000 ticks, which the
  // monitor returns as 1.0 second.
  fake_.setValue(kRbbm, 1, 400 + 19200000);
  EXPECT_DOUBLE_EQ(m.acquireMeasurement(), 1.0);

  ASSERT_TRUE(m.endProfiling());
  EXPECT_FALSE(fake_.isSelected(kSp, 3));
  EXPECT_EQ(fake_.deselectCount(kSp, 3), 1u);
}

TEST_F(KernelMonitorTest, DestructionReleasesEverySelection) {
  kernel::PerformanceMonitor& m = make();
  ASSERT_TRUE(assign(kSp, 3));
  ASSERT_TRUE(m.beginProfiling());
  ASSERT_TRUE(fake_.isSelected(kSp, 3));
  // Profiling is still running and endProfiling() was not called, so the deselect counted below
  // comes from destruction alone.
  monitor_.reset();
  EXPECT_EQ(fake_.deselectCount(kSp, 3), 1u);
  EXPECT_EQ(fake_.callCount("vsl_context_destroy"), 1u);
  EXPECT_EQ(fake_.callCount("vsl_device_close"), 1u);
}

TEST_F(KernelMonitorTest, ResetCountersDeselectsEveryCountableNTimes) {
  kernel::PerformanceMonitor& m = make();
  m.resetCounters(3);
  size_t countables = 0;
  for (core::Block* b : m.blocks()) {
    for (core::Countable* c : b->countables) {
      ++countables;
      EXPECT_EQ(fake_.deselectCount(b->id, c->getId()), 3u) << c->getCntSpec();
    }
  }
  // Equality with the total shows that nothing outside the listed countables was deselected.
  EXPECT_EQ(fake_.callCount("vsl_perfcounter_deselect"), 3 * countables);
}

TEST_F(KernelMonitorTest, AnIntervalMeasurementSleepsOutTheInterval) {
  kernel::PerformanceMonitor& m = make();
  // Gives the second measurement a starting point without waiting.
  m.acquireMeasurement(0.0);
  const double start = util::Clock::getTime();
  m.acquireMeasurement(0.3);
  // The bound sits 0.05 below the requested interval to leave room for timer inaccuracy.
  EXPECT_GE(util::Clock::getTime() - start, 0.25);
  EXPECT_GE(m.getCpuDelta(), 0.25);
}

// A failing step leaves the device invalid; nothing is called on handles that were never opened.
TEST_F(KernelMonitorTest, AFailedOpenLeavesAnInvalidDevice) {
  for (const char* step : {"vsl_library_open", "vsl_device_open", "vsl_context_create"}) {
    SCOPED_TRACE(step);
    fake_.reset();
    fake_.fail(step, 1);
    kernel::PerformanceMonitor& m = make();
    EXPECT_FALSE(m.getDeviceId().isValid());
    EXPECT_FALSE(util::VSLManager::instance().hasContext());
    ASSERT_EQ(m.numBlocks(), 30u);
    EXPECT_EQ(m.getBlock(0u)->numCountables(), 0u);
    EXPECT_EQ(m.getBlock(0u)->numCounters, 1u);  // built-in
    EXPECT_EQ(fake_.callCount("vsl_perfcounter_query_selections"), 0u);
    // Without countables there is nothing to select, so starting succeeds and makes no select
    // call.
    EXPECT_TRUE(m.beginProfiling());
    EXPECT_EQ(fake_.callCount("vsl_perfcounter_select"), 0u);
    fake_.fail(step, 0);
    // make() constructs a new monitor before it drops the old one, so without this the next pass
    // would reset the fake and build its monitor while this one still lived.
    monitor_.reset();
  }
}

}  // namespace
