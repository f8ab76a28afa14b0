/*
 * Drives the property calls against a store that keeps the latest value of each name and a log of
 * the accepted writes. Both outlive a single test, so the fixture resets them before and after
 * each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/android/properties.h"

namespace lumagrid::platform {
namespace {

class SystemProperties : public ::testing::Test {
 protected:
  void SetUp() override { ResetSystemProperties(); }
  void TearDown() override { ResetSystemProperties(); }
};

TEST_F(SystemProperties, GetReturnsLastValueAndLogKeepsEveryWriteInOrder) {
  EXPECT_EQ(__system_property_set("debug.egl.profiler", "1"), 0);
  EXPECT_EQ(__system_property_set("vendor.debug.egl.profiler", "1"), 0);
  EXPECT_EQ(__system_property_set("debug.egl.profiler", "0"), 0);

  char value[PROP_VALUE_MAX];
  // The result is the length without the terminator, so "0" gives 1.
  EXPECT_EQ(__system_property_get("debug.egl.profiler", value), 1);
  EXPECT_STREQ(value, "0");

  using Write = std::pair<std::string, std::string>;
  EXPECT_EQ(SystemPropertyWrites(),
            (std::vector<Write>{{"debug.egl.profiler", "1"},
                                {"vendor.debug.egl.profiler", "1"},
                                {"debug.egl.profiler", "0"}}));
}

TEST_F(SystemProperties, UnknownNameReadsEmpty) {
  // Filled beforehand to tell a buffer that the call emptied from one that it left alone.
  char value[PROP_VALUE_MAX] = "stale";
  EXPECT_EQ(__system_property_get("no.such.property", value), 0);
  EXPECT_STREQ(value, "");
}

TEST_F(SystemProperties, ValueLimitAndBadNamesAreRefusedWithoutLogging) {
  // PROP_VALUE_MAX includes the terminating zero, so the longest accepted value has one character
  // fewer.
  const std::string longest(PROP_VALUE_MAX - 1, 'v');
  const std::string too_long(PROP_VALUE_MAX, 'v');
  EXPECT_EQ(__system_property_set("p.longest", longest.c_str()), 0);
  EXPECT_EQ(__system_property_set("p.too_long", too_long.c_str()), -1);
  EXPECT_EQ(__system_property_set("", "x"), -1);
  EXPECT_EQ(__system_property_set(nullptr, "x"), -1);
  // Unlike a null name, a null value is accepted and logged.
  EXPECT_EQ(__system_property_set("p.null", nullptr), 0);

  char value[PROP_VALUE_MAX];
  EXPECT_EQ(__system_property_get("p.longest", value), PROP_VALUE_MAX - 1);
  EXPECT_EQ(std::string(value), longest);
  EXPECT_EQ(__system_property_get("p.too_long", value), 0);
  // The two entries are p.longest and p.null; the three refused writes left none.
  EXPECT_EQ(SystemPropertyWrites().size(), 2u);
}

TEST_F(SystemProperties, ResetForgetsValuesAndLog) {
  ASSERT_EQ(__system_property_set("a", "b"), 0);
  ResetSystemProperties();
  char value[PROP_VALUE_MAX];
  EXPECT_EQ(__system_property_get("a", value), 0);
  EXPECT_TRUE(SystemPropertyWrites().empty());
}

}  // namespace
}  // namespace lumagrid::platform
