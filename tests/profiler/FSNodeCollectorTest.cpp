/*
 * Runs FSNodeCollector against node files in a temporary directory that serves as the file-system
 * root. Initialize looks for a node and offers a metric for it, StartMonitoringMetrics picks
 * metrics by ID, and GetMetricValues then reads the node for each of them; StopMonitoringMetrics
 * and Shutdown undo this. The tests change the files between these calls to see when the collector
 * looks at them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FsRoot.h"
#include "profiler/FSNodeCollector.h"

namespace {

using TProfiler::FSNodeCollector;

constexpr char kSysfsNode[] = "/sys/class/kvsl/kvsl-3d0/gpuclk";
constexpr char kDebugfsNode[] = "/sys/kernel/debug/clk/gfx3d_clk_src_v2/rate";

// A private directory that stands in for the file-system root while the test runs.
class FSNodeCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "fsnode_XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    lumagrid::platform::SetFsRoot(root_);
  }
  void TearDown() override {
    // Cleared before the directory goes, so that the process-wide root does not name a deleted
    // one.
    lumagrid::platform::SetFsRoot("");
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }

  void WriteNode(const std::string& node, const std::string& text) {
    std::string path = root_ + node;
    // Cuts the path at its last slash to create the parent directories first, because the stream
    // creates only the file.
    ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
    // Opening truncates the file, so a second write replaces the node's text. The temporary stream
    // is closed at the end of the statement, which makes the text visible to the collector.
    std::ofstream(path, std::ios::binary) << text;
  }
  void RemoveNode(const std::string& node) { ASSERT_EQ(unlink((root_ + node).c_str()), 0); }

  // The one value a collector monitoring metric 0 reads now.
  static double SampleOnce(FSNodeCollector& collector) {
    std::vector<FSNodeCollector::MetricData> values;
    EXPECT_TRUE(collector.GetMetricValues(values));
    EXPECT_EQ(values.size(), 1u);
    // EXPECT_EQ does not stop the test, so an empty result must not be indexed; -1 then fails the
    // caller's comparison.
    return values.empty() ? -1 : values[0].value;
  }

  std::string root_;
};

TEST_F(FSNodeCollectorTest, OffersTheFrequencyBackedByTheFirstNodeThatOpens) {
  struct Case {
    const char* what;
    bool sysfs;
    bool debugfs;
    double expected;  // the sysfs node holds 1, the debugfs node 2
  };
  // The first case gives 1 because the sysfs node wins when both exist; the last gives 2 because
  // the debugfs node is the fallback.
  const Case cases[] = {
      {"both nodes", true, true, 1},
      {"sysfs only", true, false, 1},
      {"debugfs only", false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sysfs) WriteNode(kSysfsNode, "1\n");
    if (c.debugfs) WriteNode(kDebugfsNode, "2\n");

    // A new collector for each case, as a further Initialize on the same one would add a second
    // metric.
    FSNodeCollector collector;
    EXPECT_TRUE(collector.Initialize());
    ASSERT_EQ(collector.GetAvailableMetrics().size(), 1u);
    const FSNodeCollector::MetricProperties& metric = collector.GetMetricProperties(0);
    EXPECT_EQ(metric.id, 0u);
    EXPECT_EQ(metric.name, "GPU Frequency");
    EXPECT_EQ(metric.description, "GPU frequency in Hz");
    ASSERT_TRUE(collector.StartMonitoringMetrics({0}));
    EXPECT_EQ(SampleOnce(collector), c.expected);

    if (c.sysfs) RemoveNode(kSysfsNode);
    if (c.debugfs) RemoveNode(kDebugfsNode);
  }
}

TEST_F(FSNodeCollectorTest, WithoutNodesItIsInitialisedAndOffersNothing) {
  FSNodeCollector collector;
  // Finding no node is not an error; it only leaves the list of metrics empty.
  EXPECT_TRUE(collector.Initialize());
  EXPECT_TRUE(collector.IsInitialized());
  EXPECT_TRUE(collector.GetAvailableMetrics().empty());
  // This ID marks the properties returned for an index that has no metric.
  EXPECT_EQ(collector.GetMetricProperties(0).id, 0xFFFFFFFFu);
  EXPECT_FALSE(collector.StartMonitoringMetrics({0}));
  // Holds an entry beforehand to show that the call clears the vector even when nothing is
  // monitored.
  std::vector<FSNodeCollector::MetricData> values{{9, 9}};
  EXPECT_TRUE(collector.GetMetricValues(values));
  EXPECT_TRUE(values.empty());
}

TEST_F(FSNodeCollectorTest, OperationsBeforeInitialiseAndAfterShutdownRefuse) {
  WriteNode(kSysfsNode, "5\n");
  FSNodeCollector collector;
  std::vector<FSNodeCollector::MetricData> values;
  // The Shutdown that ends round 0 sets up round 1, so both states face the same checks. Round 1
  // also proves that the collector can be started again, and that SampleOnce then finds one value,
  // not two, so the earlier monitoring was forgotten.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before Initialize" : "after Shutdown");
    EXPECT_FALSE(collector.IsInitialized());
    EXPECT_TRUE(collector.GetAvailableMetrics().empty());
    EXPECT_EQ(collector.GetMetricProperties(0).id, 0xFFFFFFFFu);
    EXPECT_FALSE(collector.StartMonitoringMetrics({0}));
    EXPECT_FALSE(collector.StopMonitoringMetrics());
    EXPECT_FALSE(collector.GetMetricValues(values));

    ASSERT_TRUE(collector.Initialize());
    ASSERT_TRUE(collector.StartMonitoringMetrics({0}));
    EXPECT_EQ(SampleOnce(collector), 5);
    EXPECT_TRUE(collector.Shutdown());
  }
}

TEST_F(FSNodeCollectorTest, MonitoringKeepsOfferedIdsInOrderWithRepeats) {
  WriteNode(kSysfsNode, "300000000\n");
  FSNodeCollector collector;
  ASSERT_TRUE(collector.Initialize());
  EXPECT_EQ(collector.GetMetricProperties(5).id, 0xFFFFFFFFu);
  EXPECT_TRUE(collector.GetMetricProperties(5).name.empty());

  EXPECT_FALSE(collector.StartMonitoringMetrics({7}));
  // The unknown 7 is skipped and each 0 counts, which gives two values. The call fails only if no
  // ID is usable, as with {7} above.
  EXPECT_TRUE(collector.StartMonitoringMetrics({0, 7, 0}));
  std::vector<FSNodeCollector::MetricData> values;
  ASSERT_TRUE(collector.GetMetricValues(values));
  ASSERT_EQ(values.size(), 2u);
  for (const auto& v : values) {
    EXPECT_EQ(v.id, 0u);
    EXPECT_EQ(v.value, 300000000.0);
  }
  // A later start adds to what is monitored.
  EXPECT_TRUE(collector.StartMonitoringMetrics({0}));
  ASSERT_TRUE(collector.GetMetricValues(values));
  EXPECT_EQ(values.size(), 3u);

  EXPECT_TRUE(collector.StopMonitoringMetrics());
  ASSERT_TRUE(collector.GetMetricValues(values));
  EXPECT_TRUE(values.empty());
}

TEST_F(FSNodeCollectorTest, NodeTextIsReadAfreshOnEverySample) {
  WriteNode(kSysfsNode, "585000000\n");
  FSNodeCollector collector;
  ASSERT_TRUE(collector.Initialize());
  ASSERT_TRUE(collector.StartMonitoringMetrics({0}));

  struct Case {
    const char* what;
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"nine digits and a line feed", "585000000\n", 585000000.0},
      {"leading blanks, trailing text", "  \t42 MHz", 42.0},
      {"sign", "-7\n", -7.0},
      {"beyond 32 bits", "4294967296000\n", 4294967296000.0},
      {"beyond 64 bits saturates", "99999999999999999999999\n", static_cast<double>(INT64_MAX)},
      {"not a number", "idle\n", 0.0},
      {"empty node", "", 0.0},
      // Only 1,023 bytes are read, so a digit at the 1,024th byte is never seen.
      {"digit within the first 1,023 bytes", std::string(1022, ' ') + "8", 8.0},
      {"digit past the first 1,023 bytes", std::string(1023, ' ') + "8", 0.0},
  };
  // One collector stays in use throughout, so each new text must be picked up without a restart.
  // Parsing skips blanks, takes a sign and digits, and stops at the first other character: "  \t42
  // MHz" gives 42, and "idle" gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteNode(kSysfsNode, c.text);
    EXPECT_EQ(SampleOnce(collector), c.expected);
  }

  SCOPED_TRACE("node gone");
  RemoveNode(kSysfsNode);
  std::vector<FSNodeCollector::MetricData> values;
  // With the node gone the call still succeeds, and the metric keeps its entry with the value 0.
  ASSERT_TRUE(collector.GetMetricValues(values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].id, 0u);
  EXPECT_EQ(values[0].value, 0.0);
}

// With standard input closed the node opens as descriptor 0, which is a valid descriptor; it must be
// used and then closed again, never leaked.
TEST_F(FSNodeCollectorTest, DescriptorZeroIsUsedAndClosed) {
  WriteNode(kSysfsNode, "123\n");
  // A newly opened file gets the lowest free descriptor, so after this the node opens as 0.
  ASSERT_EQ(close(0), 0);
  FSNodeCollector collector;
  ASSERT_TRUE(collector.Initialize());
  ASSERT_EQ(collector.GetAvailableMetrics().size(), 1u);
  // fcntl returns -1 for a descriptor that is not open, which tests for a leak without opening
  // anything.
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "Initialize left descriptor 0 open";
  ASSERT_TRUE(collector.StartMonitoringMetrics({0}));
  EXPECT_EQ(SampleOnce(collector), 123.0);
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "sampling left descriptor 0 open";
}

TEST_F(FSNodeCollectorTest, EachInitialiseAddsAMetric) {
  WriteNode(kDebugfsNode, "10\n");
  FSNodeCollector collector;
  ASSERT_TRUE(collector.Initialize());
  // Without a Shutdown in between, the first metric stays and the same node is offered again under
  // the next ID, 1.
  ASSERT_TRUE(collector.Initialize());
  ASSERT_EQ(collector.GetAvailableMetrics().size(), 2u);
  EXPECT_EQ(collector.GetMetricProperties(1).id, 1u);
  EXPECT_EQ(collector.GetMetricProperties(1).name, "GPU Frequency");
}

}  // namespace
