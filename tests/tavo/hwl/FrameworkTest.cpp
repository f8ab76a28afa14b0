// The metric framework over a backend made to measure: declaring inputs, reading them, the lookups of the
// catalogue, activation against physical counter limits, validation, and offline evaluation.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tavo/hwl/TestMonitor.h"
#include "tools/tavo/src/hwl/Label.h"
#include "tools/tavo/src/hwl/Metric.h"
#include "tools/tavo/src/hwl/MetricRow.h"
#include "tools/tavo/src/hwl/MetricsMonitor.h"

namespace {

using hwl::Metric;
using hwltest::TestMonitor;

double Ratio(const hwl::FormulaMetric& m, double) { return m.in("A", 0) / m.in("A", 1); }
double PerSecond(const hwl::FormulaMetric& m, double dt) { return m.in("B", 0) / dt; }
double Undeclared(const hwl::FormulaMetric& m, double) { return m.in("B", 1); }
double Constant(const hwl::FormulaMetric&, double) { return 7; }

constexpr auto LABEL = core::Value::LABEL;
constexpr auto COUNT = core::Value::COUNT;
constexpr auto RATE = core::Value::RATE;

// Block A has two physical counters, block B one.
struct Catalogue {
  Catalogue() {
    backend.add("A", 4, 2);
    backend.add("B", 4, 1);
    hwl::AddProfileRows(metrics, {
        {"Heading", "METRIC_UNDEFINED", LABEL, "group", {}, nullptr},          // 0
        {"A Ratio", "A_RATIO", COUNT, "a0 / a1", {{"A", 0}, {"A", 1}}, Ratio},  // 1
        {"B Rate", "B_RATE", RATE, "b0 / dt", {{"B", 0}}, PerSecond},           // 2
        {"A_RATIO", "B Rate", COUNT, "name = key of 1, key = name of 2", {{"A", 2}}, Constant},  // 3
        {"12a", "TWELVE_A", COUNT, "digits and a letter", {{"B", 0}}, Constant},      // 4
        {"Missing", "MISSING", COUNT, "no block C", {{"A", 0}, {"C", 0}}, Constant},  // 5
        {"Beyond", "BEYOND", COUNT, "A has no countable 9", {{"A", 9}}, Constant},    // 6
        {"Peeker", "PEEKER", COUNT, "reads B[1] undeclared", {{"B", 0}}, Undeclared}, // 7
        {"Both", "BOTH", COUNT, "one of A, one of B", {{"A", 3}, {"B", 1}}, Constant}, // 8
    });
  }
  Metric& at(core::MetricID id) { return *metrics.getMetric(id); }

  TestMonitor backend{core::DeviceID(7)};
  hwl::MetricsMonitor metrics{backend};
};

TEST(MetricPercent, JustAboveAHundredReadsAHundred) {
  struct Case {
    double ratio, expected;
  } cases[] = {{1.02, 100}, {1.0299, 100}, {1.03, 103}, {1.05, 105}, {1.0, 100}, {0.5, 50}, {0, 0}, {-0.2, -20}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Metric::percent(c.ratio), c.expected) << c.ratio;
  EXPECT_TRUE(std::isnan(Metric::percent(std::nan(""))));
  EXPECT_TRUE(std::isinf(Metric::percent(std::numeric_limits<double>::infinity())));
}

TEST(MetricValidation, Names) {
  const char* names[] = {"AVAILABLE", "UNAVAILABLE", "SELECTED", "ERROR", "INVALID", "LABEL", "UNKNOWN"};
  for (uint32_t status = 0; status < 7; ++status) EXPECT_STREQ(Metric::getValidationName(status), names[status]);
  EXPECT_STREQ(Metric::getValidationName(0xFFFFFFFFu), "UNKNOWN");
}

TEST(MetricDeclaration, AllInputsOrNone) {
  Catalogue cat;
  ASSERT_EQ(cat.metrics.numMetrics(), 9u);
  EXPECT_EQ(cat.at(1).numCountables(), 2u);
  EXPECT_EQ(cat.at(1).getCountable(1), cat.backend.getCountable("A:1"));
  EXPECT_EQ(cat.at(1).getCountable(2), nullptr);
  // A block or a countable the backend lacks leaves the metric unusable and without any input, even one
  // declared before.
  for (core::MetricID id : {5u, 6u}) {
    EXPECT_FALSE(cat.at(id).usable) << id;
    EXPECT_EQ(cat.at(id).numCountables(), 0u) << id;
  }
  Metric& missing = cat.at(5);
  EXPECT_FALSE(missing.countableRequired("A", 1));
  EXPECT_EQ(missing.numCountables(), 0u);

  // Declaring twice keeps one input.
  Metric& ratio = cat.at(1);
  EXPECT_TRUE(ratio.countableRequired("A", 0));
  EXPECT_EQ(ratio.numCountables(), 2u);
  EXPECT_TRUE(ratio.isCountableDeclared(*cat.backend.getCountable("A:0")));
  EXPECT_FALSE(ratio.isCountableDeclared(*cat.backend.getCountable("A:2")));

  EXPECT_TRUE(ratio.validateCountable("a", 0));
  EXPECT_TRUE(ratio.usable);
  EXPECT_FALSE(ratio.validateCountable("C", 0));
  EXPECT_FALSE(ratio.usable);
  EXPECT_EQ(ratio.numCountables(), 0u);
}

TEST(MetricDeclaration, LabelsHaveTheUndefinedKeyAndTheirOwnStatus) {
  Catalogue cat;
  Metric& heading = cat.at(0);
  EXPECT_EQ(heading.key, "METRIC_UNDEFINED");
  EXPECT_EQ(heading.type, core::Value::LABEL);
  EXPECT_EQ(heading.status, Metric::LABEL);
  EXPECT_EQ(heading.description, "group");
  EXPECT_DOUBLE_EQ(heading.getValue(1.0), 0.0);
  EXPECT_DOUBLE_EQ(heading.getValue(1.0, {}), 0.0);
  EXPECT_DOUBLE_EQ(heading.getValue(1.0, {5}), -1.0);
}

TEST(MetricValue, ReadsDeclaredAcceptedInputsOnly) {
  Catalogue cat;
  cat.backend.sample({{"A:0", 30}, {"A:1", 60}, {"B:0", 500}, {"B:1", 9}});
  EXPECT_DOUBLE_EQ(cat.at(1).getValue(1.0), 0.5);
  EXPECT_DOUBLE_EQ(cat.at(2).getValue(0.5), 1000);
  // The formula of 7 reads B[1], which it never declared.
  EXPECT_DOUBLE_EQ(cat.at(7).getValue(1.0), -1.0);
  EXPECT_DOUBLE_EQ(cat.at(1).countableValue("B", 0), -1.0);
  EXPECT_DOUBLE_EQ(cat.at(1).countableValue("Z", 0), -1.0);
  // An input the backend did not accept fails the whole metric.
  cat.backend.getCountable("A:1")->valid = false;
  EXPECT_DOUBLE_EQ(cat.at(1).countableValue("A", 1), -1.0);
  EXPECT_DOUBLE_EQ(cat.at(1).getValue(1.0), -1.0);
  // Values beyond 2^53 read as the nearest double, not as a negative number.
  cat.backend.sample({{"B:0", UINT64_MAX}});
  EXPECT_DOUBLE_EQ(cat.at(2).getValue(1.0), 18446744073709551616.0);
}

TEST(MetricValue, OfflineValuesPairWithTheInputsByPosition) {
  Catalogue cat;
  cat.backend.getCountable("A:0")->valid = false;
  EXPECT_DOUBLE_EQ(cat.at(1).getValue(1.0, {1, 4}), 0.25);
  EXPECT_TRUE(cat.backend.getCountable("A:0")->valid);
  EXPECT_EQ(cat.backend.getCountable("A:1")->value, 4u);
  struct Case {
    std::vector<uint64_t> values;
  } wrongCounts[] = {{{}}, {{1}}, {{1, 2, 3}}};
  for (const Case& c : wrongCounts) EXPECT_DOUBLE_EQ(cat.at(1).getValue(1.0, c.values), -1.0) << c.values.size();
  // All inputs zero: the formula's own IEEE result, unguarded.
  EXPECT_TRUE(std::isnan(cat.at(1).getValue(1.0, {0, 0})));
  EXPECT_TRUE(std::isinf(cat.at(1).getValue(1.0, {3, 0})));
  EXPECT_DOUBLE_EQ(cat.at(5).getValue(1.0, {1}), -1.0);  // no inputs, one value
}

TEST(MetricsMonitorLookup, DigitsKeysAndNames) {
  Catalogue cat;
  struct Case {
    const char* text;
    int expected;  // -1: nothing
  } cases[] = {
      {"2", 2}, {"002", 2}, {"8", 8}, {"9", -1}, {"A Ratio", 1}, {"a_ratio", -1}, {"B_RATE", 2},
      // Metric 3's name is 1's key and its key 2's name: the lower id wins either way.
      {"A_RATIO", 1}, {"B Rate", 2},
      {"12a", 4}, {"TWELVE_A", 4}, {"", -1}, {"-1", -1}, {" 2", -1},
      // Too large for an id: saturates and finds nothing.
      {"4294967296", -1}, {"99999999999999999999999999", -1},
  };
  for (const Case& c : cases) {
    Metric* found = cat.metrics.getMetric(std::string(c.text));
    if (c.expected < 0) {
      EXPECT_EQ(found, nullptr) << '"' << c.text << '"';
    } else {
      ASSERT_NE(found, nullptr) << '"' << c.text << '"';
      EXPECT_EQ(found->id, static_cast<uint64_t>(c.expected)) << '"' << c.text << '"';
    }
  }
  EXPECT_EQ(cat.metrics.getMetric(core::MetricID{9}), nullptr);
  // Availability knows keys and names only.
  EXPECT_TRUE(cat.metrics.isMetricAvailable("B Rate"));
  EXPECT_TRUE(cat.metrics.isMetricAvailable("PEEKER"));
  EXPECT_FALSE(cat.metrics.isMetricAvailable("2"));
}

TEST(MetricsMonitorProfile, IdsAreThePositions) {
  TestMonitor backend{core::DeviceID(7)};
  hwl::MetricsMonitor metrics{backend};
  EXPECT_TRUE(metrics.addProfileMetric(*new hwl::Label(0, metrics, "zero", "")));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(metrics.addProfileMetric(*new hwl::Label(5, metrics, "five", "")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Metric 5 \"five\" refused: the next metric id is 1\n");
  EXPECT_EQ(metrics.numMetrics(), 1u);
  metrics.addActiveMetric(*metrics.getMetric(core::MetricID{0}));
  metrics.clearMetrics();
  EXPECT_EQ(metrics.numMetrics(), 0u);
  EXPECT_EQ(metrics.getActiveMetric(0), nullptr);
  EXPECT_TRUE(metrics.validateMetrics());  // nothing to object to
}

TEST(MetricsMonitorActivation, ByStatus) {
  Catalogue cat;
  hwl::MetricsMonitor& m = cat.metrics;
  // A label cannot be activated, and is listed anyway.
  EXPECT_FALSE(m.addActiveMetric(cat.at(0)));
  EXPECT_EQ(cat.at(0).status, Metric::ERROR);
  // Activating a SELECTED metric again succeeds and lists it twice, placing nothing more.
  EXPECT_TRUE(m.addActiveMetric(cat.at(1)));
  EXPECT_EQ(cat.at(1).status, Metric::SELECTED);
  EXPECT_TRUE(m.addActiveMetric(cat.at(1)));
  EXPECT_EQ(cat.backend.placement.numCountables(), 2u);
  // Block A's two counters are taken: metric 3 (A[2]) fails and is ERROR; failing again changes nothing.
  EXPECT_FALSE(m.addActiveMetric(cat.at(3)));
  EXPECT_EQ(cat.at(3).status, Metric::ERROR);
  EXPECT_FALSE(m.addActiveMetric(cat.at(3)));
  // INVALID stays INVALID; UNAVAILABLE becomes ERROR.
  cat.at(5).status = Metric::INVALID;
  EXPECT_FALSE(m.addActiveMetric(cat.at(5)));
  EXPECT_EQ(cat.at(5).status, Metric::INVALID);
  cat.at(6).status = Metric::UNAVAILABLE;
  EXPECT_FALSE(m.addActiveMetric(cat.at(6)));
  EXPECT_EQ(cat.at(6).status, Metric::ERROR);

  const core::MetricID expected[] = {0, 1, 1, 3, 3, 5, 6};
  ASSERT_EQ(m.numActiveMetrics(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m.getActiveMetric(i), &cat.at(expected[i])) << i;
  EXPECT_EQ(m.getActiveMetric(7), nullptr);
}

TEST(MetricsMonitorActivation, InputsPlacedBeforeARefusalStayPlaced) {
  Catalogue cat;
  cat.backend.placement.assignCounter(*cat.backend.getCountable("B:3"));  // B's only counter
  EXPECT_FALSE(cat.metrics.addActiveMetric(cat.at(8)));                  // A[3] fits, B[1] does not
  EXPECT_EQ(cat.at(8).status, Metric::ERROR);
  EXPECT_TRUE(cat.backend.placement.isCountableAssigned(*cat.backend.getCountable("A:3")));
}

TEST(MetricsMonitorValidation, WhatNoLongerFitsBecomesUnavailable) {
  Catalogue cat;
  ASSERT_TRUE(cat.metrics.addActiveMetric(cat.at(2)));  // takes B's only counter
  EXPECT_TRUE(cat.metrics.validateMetrics());
  EXPECT_EQ(cat.at(2).status, Metric::SELECTED);
  EXPECT_EQ(cat.at(1).status, Metric::AVAILABLE);    // A still has two counters
  EXPECT_EQ(cat.at(4).status, Metric::UNAVAILABLE);  // B[0] is placed, but the trial copy has no room
  EXPECT_EQ(cat.at(8).status, Metric::UNAVAILABLE);
  // The trial placements were made on copies.
  EXPECT_EQ(cat.backend.placement.numCountables(), 1u);
  // One failed activation fails every later validation.
  EXPECT_FALSE(cat.metrics.addActiveMetric(cat.at(8)));
  EXPECT_FALSE(cat.metrics.validateMetrics());
}

// The offline monitor has no assignment at all: nothing can be placed, and nothing crashes.
TEST(MetricsMonitorActivation, WithoutAssignedCountersNothingIsPlaced) {
  core::PerformanceMonitor backend;
  backend.setDeviceId(core::DeviceID(33));
  backend.setMaxGpuFreq(1);
  backend.initDefaultBlocks();
  hwl::MetricsMonitor metrics{backend};
  ASSERT_EQ(backend.getAssignedCounters(), nullptr);
  hwl::AddProfileRows(metrics, {{"Clocks", "CLOCKS", RATE, "", {{"CP", 0}}, PerSecond},
                                {"Heading", "METRIC_UNDEFINED", LABEL, "", {}, nullptr}});
  Metric& clocks = *metrics.getMetric(core::MetricID{0});
  ASSERT_EQ(clocks.numCountables(), 1u);
  EXPECT_FALSE(metrics.addActiveMetric(clocks));
  EXPECT_EQ(clocks.status, Metric::ERROR);
  clocks.status = Metric::AVAILABLE;
  EXPECT_TRUE(metrics.validateMetrics());
  EXPECT_EQ(clocks.status, Metric::UNAVAILABLE);
}

}  // namespace
