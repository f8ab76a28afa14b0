// The base monitor: its own slot behaviour, the choice of the sample time source, the GPU time of a
// measurement, the maximum GPU frequency and the default blocks of the offline calculator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FsRoot.h"
#include "tests/tavo/core/TestAssignment.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"

namespace {

using core::DeviceID;
using core::PerformanceMonitor;

// A monitor with a plain assignment, as the backends have one.
class AssigningMonitor : public PerformanceMonitor {
 public:
  // The base monitor returns null here and so has nowhere to place a clock; this override is what
  // lets determineSampleTimeSource assign one.
  core::AssignedCounters* getAssignedCounters() override { return &assigned; }
  // Takes the time as an argument, so a test can fix the moment of a measurement instead of
  // depending on the real clock.
  void measuredAt(double now) { markMeasurement(now); }
  // A block of n countables with c physical counters, named as given.
  core::Block* add(const char* name, unsigned countables, uint32_t counters) {
    auto* block = new core::Block(static_cast<core::BlockID>(numBlocks()), DeviceID(43), true);
    block->name = name;
    block->numCounters = counters;
    for (unsigned i = 0; i < countables; ++i) block->addCountable(new core::Countable(i, block));
    addBlock(block);
    return block;
  }
  tavotest::PlainAssignment assigned;
};

// The base class used by itself refuses or returns zero for the measuring calls, and no block or
// device has to be set first. The CPU time is set at construction, and the delta stays 0 until a
// measurement is marked.
TEST(CorePerformanceMonitor, OfflineMonitorMeasuresNothing) {
  PerformanceMonitor monitor;
  EXPECT_STREQ(monitor.getType(), "base");
  EXPECT_FALSE(monitor.queryResources());
  EXPECT_EQ(monitor.getAssignedCounters(), nullptr);
  EXPECT_FALSE(monitor.beginProfiling());
  EXPECT_FALSE(monitor.endProfiling());
  EXPECT_EQ(monitor.acquireMeasurement(0.5), 0.0);
  EXPECT_EQ(monitor.acquireMeasurement(), 0.0);
  TAVOInfo_struct info{};
  EXPECT_EQ(monitor.getInfo(&info), TAVO_NOT_SUPPORTED);
  EXPECT_GT(monitor.getCpuTime(), 0.0) << "construction time";
  EXPECT_EQ(monitor.getCpuDelta(), 0.0);
  EXPECT_FALSE(monitor.getDeviceId().isValid());
  testing::internal::CaptureStdout();
  monitor.resetCounters(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "This operation is not supported on this mode\n");
}

// One block for AssigningMonitor::add. With counters at 0, an assignment of its countables is
// refused.
struct BlockSpec {
  const char* name;
  unsigned countables;
  uint32_t counters;
};

// Tried in order: countable 0 of ALWAYSON, then countable 1 of RBBM, then the CPU. A GPU source
// counts only if its countable exists and can be assigned: ALWAYSON with one countable and no
// counters is passed over, and RBBM:1 is taken if RBBM has a counter for it.
TEST(CorePerformanceMonitor, SampleTimeSourcePrefersAPlaceableGpuClock) {
  const struct {
    const char* what;
    std::vector<BlockSpec> blocks;
    uint32_t source;
    const char* placed;  // spec of the assigned clock countable, null for none
  } cases[] = {
      {"always-on clock", {{"RBBM", 2, 4}, {"ALWAYSON", 1, 1}}, PerformanceMonitor::kTimeAlwaysOn, "ALWAYSON:0"},
      {"names ignore case", {{"alwayson", 1, 1}}, PerformanceMonitor::kTimeAlwaysOn, "alwayson:0"},
      {"RBBM when there is no always-on block", {{"CP", 3, 4}, {"RBBM", 2, 4}}, PerformanceMonitor::kTimeRbbm,
       "RBBM:1"},
      {"RBBM when the always-on block has no countables", {{"ALWAYSON", 0, 1}, {"RBBM", 2, 4}},
       PerformanceMonitor::kTimeRbbm, "RBBM:1"},
      {"RBBM when the always-on clock is refused", {{"ALWAYSON", 1, 0}, {"RBBM", 2, 4}},
       PerformanceMonitor::kTimeRbbm, "RBBM:1"},
      {"CPU when both are refused", {{"ALWAYSON", 1, 0}, {"RBBM", 2, 0}}, PerformanceMonitor::kTimeCpu, nullptr},
      {"CPU when RBBM lacks countable 1", {{"RBBM", 1, 4}}, PerformanceMonitor::kTimeCpu, nullptr},
      {"CPU without either block", {{"SP", 8, 4}}, PerformanceMonitor::kTimeCpu, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssigningMonitor monitor;
    for (const BlockSpec& block : c.blocks) monitor.add(block.name, block.countables, block.counters);
    monitor.determineSampleTimeSource();
    EXPECT_EQ(monitor.getTimeSource(), c.source);
    if (c.placed == nullptr) {
      EXPECT_EQ(monitor.assigned.numCountables(), 0u);
    } else {
      ASSERT_EQ(monitor.assigned.numCountables(), 1u);
      EXPECT_EQ(monitor.assigned.getCountable(0)->getCntSpec(), c.placed);
    }
  }
  // The offline monitor has no counters to place a clock on.
  PerformanceMonitor offline;
  // These default blocks include RBBM and ALWAYSON, yet the CPU is chosen: getAssignedCounters is
  // null, and the blocks have no physical counters.
  offline.setDeviceId(DeviceID(43));
  offline.initDefaultBlocks();
  offline.determineSampleTimeSource();
  EXPECT_EQ(offline.getTimeSource(), PerformanceMonitor::kTimeCpu);
}

// C320 and C420 fall back to RBBM, while C520 and C640 use the always-on clock. Each block gets
// four counters, so capacity cannot decide the outcome; what differs between the devices is which
// groups have countables.
TEST(CorePerformanceMonitor, KernelNumberedFamiliesWithoutAlwaysOnCountablesUseRbbm) {
  const struct {
    DeviceID device;
    uint32_t source;
  } cases[] = {{DeviceID(12), PerformanceMonitor::kTimeRbbm}, {DeviceID(16), PerformanceMonitor::kTimeRbbm},
               {DeviceID(27), PerformanceMonitor::kTimeAlwaysOn}, {DeviceID(43), PerformanceMonitor::kTimeAlwaysOn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<const char*>(c.device));
    AssigningMonitor monitor;
    for (core::BlockID group = 0; group < 30; ++group) {
      auto* block = new core::Block(group, c.device, false);
      block->numCounters = 4;
      block->initDefaultCountables(c.device, TAVOModeKERNEL);
      monitor.addBlock(block);
    }
    monitor.determineSampleTimeSource();
    EXPECT_EQ(monitor.getTimeSource(), c.source);
  }
}

TEST(CorePerformanceMonitor, GpuTimeOfAMeasurement) {
  AssigningMonitor gpu;
  core::Block* alwaysOn = gpu.add("ALWAYSON", 1, 1);
  // The source is chosen before the value is set, as it decides which countable
  // getGpuSampleTimeDelta reads.
  gpu.determineSampleTimeSource();
  alwaysOn->getCountable(0u)->value = 9600000;  // half a second of the 19.2 MHz clock
  EXPECT_DOUBLE_EQ(gpu.getGpuSampleTimeDelta(), 0.5);

  AssigningMonitor rbbm;
  core::Block* block = rbbm.add("RBBM", 2, 1);
  rbbm.determineSampleTimeSource();
  // 57,600,000 ticks at 19.2 MHz are 3 seconds; RBBM is read at the same rate as the always-on
  // clock.
  block->getCountable(1u)->value = 19200000ull * 3;
  EXPECT_DOUBLE_EQ(rbbm.getGpuSampleTimeDelta(), 3.0);

  AssigningMonitor cpu;
  cpu.determineSampleTimeSource();
  // There are no blocks, so the CPU is the source. setCpuTime gives the earlier time, and the
  // measurement at 100.25 makes the delta 100.25 - 100 = 0.25.
  cpu.setCpuTime(100.0);
  cpu.measuredAt(100.25);
  EXPECT_DOUBLE_EQ(cpu.getCpuTime(), 100.25);
  EXPECT_DOUBLE_EQ(cpu.getGpuSampleTimeDelta(), 0.25);
}

class CoreMaxGpuFreq : public testing::Test {
 protected:
  // Each test works in a directory named after it, so tests do not read each other's nodes. It is
  // removed first in case an earlier run stopped before TearDown.
  void SetUp() override {
    root_ = std::filesystem::path(testing::TempDir()) /
            ("tavocore_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "sys/class/kvsl/kvsl-3d0");
    lumagrid::platform::SetFsRoot(root_.string());
  }
  void TearDown() override {
    lumagrid::platform::SetFsRoot("");
    std::filesystem::remove_all(root_);
  }
  void WriteNode(const char* content) {
    // The stream is a temporary and closes at the end of the statement, so the content is in the
    // file when WriteNode returns. Opening it replaces the old content.
    std::ofstream(root_ / "sys/class/kvsl/kvsl-3d0/gpu_available_frequencies", std::ios::binary) << content;
  }
  std::filesystem::path root_;
};

// An override other than 0 wins, with or without a node. Otherwise the first number counts, after
// leading spaces: 585000000 499200000 gives 585000000. A missing or empty node, a minus sign,
// letters in front or a number above 4294967295 give 0.
TEST_F(CoreMaxGpuFreq, OverrideElseFirstNumberOfTheNode) {
  const struct {
    const char* content;  // null: no node
    uint32_t override;
    double expected;
  } cases[] = {
      {"585000000 499200000 427000000\n", 0, 585000000},
      {"  257000000\n", 0, 257000000},
      {"585000000", 0, 585000000},
      {"585000000 499200000\n", 600000000, 600000000},
      {nullptr, 600000000, 600000000},
      {nullptr, 0, 0},
      {"", 0, 0},
      {"abc 585000000\n", 0, 0},
      {"-585000000\n", 0, 0},
      {"99999999999\n", 0, 0},  // beyond 32 bits: not a frequency
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content == nullptr ? "no node" : c.content);
    // Without this the node of the case before would still be there for the cases that have none.
    std::filesystem::remove(root_ / "sys/class/kvsl/kvsl-3d0/gpu_available_frequencies");
    if (c.content != nullptr) WriteNode(c.content);
    // A new monitor each time, because one that has read a frequency keeps it.
    PerformanceMonitor monitor;
    monitor.setMaxGpuFreq(c.override);
    EXPECT_EQ(monitor.getMaxGpuFreq(), c.expected);
  }
}

// A failed read is not kept: the 0 is followed by a new attempt once the node exists. After a
// success the later content of the node does not matter, so 100 has no effect.
TEST_F(CoreMaxGpuFreq, AValueOnceReadStays) {
  PerformanceMonitor monitor;
  EXPECT_EQ(monitor.getMaxGpuFreq(), 0.0) << "no node yet";
  WriteNode("510000000\n");
  EXPECT_EQ(monitor.getMaxGpuFreq(), 510000000.0);
  WriteNode("100\n");
  EXPECT_EQ(monitor.getMaxGpuFreq(), 510000000.0);
  EXPECT_EQ(monitor.getMaxGpuFreqValue(), 510000000u);
}

// A block's position and its id are different things. In GL numbering they are equal; in kernel
// numbering the blocks keep the GL order but carry group ids: on C640 position 12 is VSC in both,
// with id 12 in GL and 23 in the kernel.
TEST(CorePerformanceMonitor, DefaultBlocksOfEachFamilyInBothNumberings) {
  const struct {
    DeviceID device;
    TAVOMode mode;
    std::vector<core::BlockID> ids;
    std::vector<const char*> names;  // every block name in order, checked when given
    // Dropped blocks show in this sum: C420 goes from 540 to 536 without RB_SAMPLES.
    unsigned countables;             // over all blocks
  } cases[] = {
      {DeviceID(16), TAVOModeGL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       {"CP", "RBBM", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP", "SP", "RB", "RB_SAMPLES", "VSC",
        "CCU", "PWR", "VBIF", "VBIF_PWR"},
       540},
      // RB_SAMPLES has no kernel group.
      {DeviceID(16), TAVOModeKERNEL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 23, 24, 12, 13, 14},
       {"CP", "RBBM", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP", "SP", "RB", "VSC", "CCU", "PWR",
        "VBIF", "VBIF_PWR"},
       536},
      {DeviceID(27), TAVOModeGL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
       {"CP", "RBBM", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "LRZ", "UCHE", "TP", "SP", "RB", "RB_SAMPLES",
        "VSC", "CCU", "CMP", "VBIF", "VBIF_PWR", "SW"},
       538},
      // SW's group has no kernel countables, so its block is dropped.
      {DeviceID(27), TAVOModeKERNEL, {0, 1, 2, 3, 4, 5, 6, 7, 25, 8, 9, 10, 11, 23, 24, 26, 13, 14}, {}, 530},
      {DeviceID(43), TAVOModeGL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       {"CP", "RBBM", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP", "SP", "RB", "VSC", "CCU", "LRZ", "CMP",
        "GBIF", "GBIF_PWR", "ALWAYSON"},
       626},
      {DeviceID(43), TAVOModeKERNEL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 23, 24, 25, 26, 13, 14, 27},
       {"CP", "RBBM", "PC", "VFD", "HLSQ", "VPC", "TSE", "RAS", "UCHE", "TP", "SP", "RB", "VSC", "CCU", "LRZ", "CMP",
        "VBIF", "VBIF_PWR", "ALWAYSON"},
       626},
      {DeviceID(41), TAVOModeGL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {}, 659},
      {DeviceID(41), TAVOModeKERNEL, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 23, 24, 25, 26, 13, 14, 27}, {}, 659},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<const char*>(c.device) << " mode " << c.mode);
    PerformanceMonitor monitor;
    monitor.setDeviceId(c.device);
    monitor.setMode(c.mode);
    monitor.initDefaultBlocks();
    // Fatal, because the loop below indexes ids and uses each block by position without a null
    // check.
    ASSERT_EQ(monitor.numBlocks(), c.ids.size());
    unsigned countables = 0;
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const core::Block* block = monitor.getBlock(static_cast<core::BlockID>(i));
      EXPECT_EQ(block->id, c.ids[i]) << i;
      if (!c.names.empty()) {
        EXPECT_EQ(block->name, c.names[i]) << i;
      }
      EXPECT_EQ(block->numCounters, 0u) << "the offline blocks have no physical counters";
      for (const core::Countable* countable : block->countables) {
        EXPECT_EQ(countable->block, block);
        EXPECT_FALSE(countable->temporary);
      }
      countables += static_cast<unsigned>(block->numCountables());
    }
    EXPECT_EQ(countables, c.countables);
  }
}

// C320 is family 300, C220 is family 200 and the last device is invalid. Each is refused with one
// printed line, and the block list stays empty.
TEST(CorePerformanceMonitor, DefaultBlocksOnlyForFamilies400To600) {
  for (DeviceID device : {DeviceID(12), DeviceID(4), DeviceID()}) {
    for (TAVOMode mode : {TAVOModeGL, TAVOModeKERNEL}) {
      SCOPED_TRACE(testing::Message() << static_cast<const char*>(device) << " mode " << mode);
      PerformanceMonitor monitor;
      monitor.setDeviceId(device);
      monitor.setMode(mode);
      testing::internal::CaptureStdout();
      monitor.initDefaultBlocks();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "Default blocks not supported\n");
      EXPECT_EQ(monitor.numBlocks(), 0u);
    }
  }
}

TEST(CoreBlock, NameFromTheCatalogueOrALineWhenThereIsNone) {
  testing::internal::CaptureStdout();
  // The constructor looks the name up, so both blocks are built while output is captured. Id 16 is
  // GBIF in the C640 GL numbering and prints nothing; the invalid device has no name for block 3,
  // which gives the one line and an empty name.
  const core::Block named(16, DeviceID(43), true);
  const core::Block unnamed(3, DeviceID(), true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to find name for device 0 block 3\n");
  EXPECT_EQ(named.name, "GBIF");
  EXPECT_EQ(unnamed.name, "");
  EXPECT_EQ(unnamed.numCounters, 0u);
}

}  // namespace
