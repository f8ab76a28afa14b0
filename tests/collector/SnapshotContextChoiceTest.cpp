/*
 * Feeds small hand-made record maps to ChooseSnapshotContext and checks which instance id comes
 * back. The table test passes false as the second argument and looks at the result alone; the log
 * test passes true and also compares the captured lines. Both build their records with Rec around
 * the same base time T, so a row shows just the counts, times and activity that decide it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "collector/DVXShimConnection.h"
#include "platform/android/LogCapture.h"

namespace {

using TRV::DvxClientActivityCounts;
using TRV::DVXShimConnection;

// Larger than the biggest offset taken from it: T - 3000001 gives 6999999, so the unsigned time
// does not wrap.
constexpr uint64_t T = 10000000;

// In a context delimited by swaps the delimiter count equals both swap counts together, as in
// Rec(8, 2, 10, T); Rec(0, 0, 20, T) stands for one delimited by something else.
DvxClientActivityCounts Rec(uint32_t wnd, uint32_t off, uint32_t delim, uint64_t time, uint64_t act = 1) {
  DvxClientActivityCounts r;
  r.activityCount = act;
  r.windowSwapCount = wnd;
  r.offscreenSwapCount = off;
  r.delimiterCount = delim;
  r.reportTime = time;
  return r;
}

struct ChoiceCase {
  const char* name;
  std::map<uint32_t, DvxClientActivityCounts> records;
  uint32_t chosen;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SnapshotContextChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SnapshotContextChoice, PicksTheExpectedContext) {
  EXPECT_EQ(DVXShimConnection::ChooseSnapshotContext(GetParam().records, false), GetParam().chosen);
}

// Two rows pin the age limit: at T + 3000000 the swap counts still decide, 12 against 8, and one
// unit more lets the newer record win in spite of them. Equal counts are settled by higher
// activity or newer time.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotContextChoice,
    ::testing::Values(
        ChoiceCase{"NoRecords", {}, 0},
        ChoiceCase{"HigherWindowSwapsWin", {{1, Rec(8, 2, 10, T)}, {2, Rec(12, 0, 12, T)}}, 2},
        ChoiceCase{"StaleRecordSkipped", {{1, Rec(8, 2, 10, T)}, {2, Rec(12, 0, 12, T - 3000001)}}, 1},
        ChoiceCase{"MuchNewerWinsDespiteFewerSwaps", {{1, Rec(12, 0, 12, T)}, {2, Rec(8, 2, 10, T + 3000001)}}, 2},
        ChoiceCase{"NewerWithinWindowLosesOnSwaps", {{1, Rec(12, 0, 12, T)}, {2, Rec(8, 2, 10, T + 3000000)}}, 1},
        ChoiceCase{"FullTieKeepsLowerInstance", {{1, Rec(5, 0, 5, T, 9)}, {2, Rec(5, 0, 5, T, 9)}}, 1},
        ChoiceCase{"ActivityBreaksCountTie", {{1, Rec(5, 0, 5, T, 10)}, {2, Rec(5, 0, 5, T, 11)}}, 2},
        ChoiceCase{"NewerBreaksFullCountTie", {{1, Rec(5, 0, 5, T)}, {2, Rec(5, 0, 5, T + 1)}}, 2},
        // One context delimited by swaps and one by something else: the tie goes to swaps, so the
        // window swap count decides and the higher delimiter count does not.
        ChoiceCase{"SwapDelimitersWinATie", {{1, Rec(10, 0, 10, T)}, {2, Rec(0, 0, 20, T)}}, 1},
        // Both are delimited by something other than swaps: swap counts do not matter.
        ChoiceCase{"OtherDelimitersIgnoreSwapCounts", {{1, Rec(20, 0, 5, T)}, {2, Rec(0, 0, 7, T)}}, 2},
        // Instance 0 leaves the choice open, so the next record is taken whatever it holds.
        ChoiceCase{"InstanceZeroLeavesTheChoiceOpen", {{0, Rec(9, 0, 9, T)}, {3, Rec(0, 0, 0, T - 10)}}, 3}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(SnapshotContextChoiceLog, VerboseChoiceExplainsItself) {
  lumagrid::platform::LogCapture log;
  const std::map<uint32_t, DvxClientActivityCounts> records = {{1, Rec(8, 2, 10, T)}, {2, Rec(12, 0, 12, T)}};
  EXPECT_EQ(DVXShimConnection::ChooseSnapshotContext(records, true), 2u);
  const char* lines[] = {
      "Comparing Activities (preferSwapBufferDelimiter:true)",
      "Comparing Activities (inst:1, act:1, wnd:8, off:2, delim:10, time:10000000)",
      "Choosing 1, first)",
      "Comparing Activities (inst:2, act:1, wnd:12, off:0, delim:12, time:10000000)",
      "Choosing 2, higher window swap count)",
  };
  // Stops the test before the loop can index past the captured records, and rejects extra lines
  // too.
  ASSERT_EQ(log.Records().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(log.Records()[i].text, std::string("GLESCollector: ") + lines[i]);
}

}  // namespace
