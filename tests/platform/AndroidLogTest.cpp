/*
 * Checks that Android log calls made while a LogCapture is alive can be read back from it as
 * records of priority, tag and text, in call order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/android/LogCapture.h"
#include "platform/android/log.h"

namespace lumagrid::platform {
namespace {

TEST(AndroidLog, CaptureSeesTagPriorityAndFormattedText) {
  LogCapture capture;
  __android_log_print(ANDROID_LOG_WARN, "TRV.VulkanShim", "value %d of %s", 7, "x");
  // Null tag and null text still make a record, with both read back as empty strings.
  __android_log_write(ANDROID_LOG_INFO, nullptr, nullptr);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(records[0].tag, "TRV.VulkanShim");
  EXPECT_EQ(records[0].text, "value 7 of x");
  EXPECT_EQ(records[1].tag, "");
  EXPECT_EQ(records[1].text, "");
}

TEST(AndroidLog, PrintKeepsAtMost1023Characters) {
  LogCapture capture;
  std::string long_text(1500, 'a');
  __android_log_print(ANDROID_LOG_ERROR, "t", "%s", long_text.c_str());
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  // Of the 1,500 characters only the first 1,023 remain.
  EXPECT_EQ(records[0].text, std::string(1023, 'a'));
}

TEST(AndroidLog, CaptureEndsWithItsLifetime) {
  {
    LogCapture inner;
    __android_log_write(ANDROID_LOG_INFO, "t", "seen");
    EXPECT_TRUE(inner.Contains("t", "seen", ANDROID_LOG_INFO));
  }
  // Built after the inner capture has gone, so "seen" must not show up here and the one record is
  // "later".
  LogCapture outer;
  __android_log_write(ANDROID_LOG_INFO, "t", "later");
  EXPECT_EQ(outer.Records().size(), 1u);
}

}  // namespace
}  // namespace lumagrid::platform
