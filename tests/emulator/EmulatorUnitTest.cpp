// The emulator's pure parts: its settings, and how recorded events get their times.
#include <gtest/gtest.h>

#include "testing/driver_emulator/ChunkBuilder.h"
#include "testing/driver_emulator/EmulatorSettings.h"

namespace lumagrid::emulator {
namespace {

// A null input stands for an unset variable. Each input is judged apart from the others, so a row
// can pair a good value with a bad one: "scope" with "99999999999" keeps kScope while the version,
// too large for 32 bits, falls back to 17.
struct SettingsCase {
  const char* ids;
  const char* version;
  const char* abortFlag;
  DriverIds expectedIds;
  uint32_t expectedVersion;
  bool expectedAbort;
};

TEST(EmulatorSettings, ParsesEachValueAndKeepsDefaultsForBadOnes) {
  const SettingsCase cases[] = {
      {nullptr, nullptr, nullptr, DriverIds::kScopeAndClock, 17, false},
      {"none", "8", "1", DriverIds::kNone, 8, true},
      {"scope", "14", "0", DriverIds::kScope, 14, false},
      {"scope+clock", "", "", DriverIds::kScopeAndClock, 17, false},
      {"all", "17x", "yes", DriverIds::kScopeAndClock, 17, false},
      {"scope", "99999999999", nullptr, DriverIds::kScope, 17, false},
  };
  // The inputs are streamed into the failure text because the rows have no name; a null one is
  // printed as (unset).
  for (const SettingsCase& c : cases) {
    EmulatorSettings s = ParseSettings(c.ids, c.version, c.abortFlag);
    EXPECT_EQ(s.ids, c.expectedIds) << (c.ids ? c.ids : "(unset)");
    EXPECT_EQ(s.streamVersion, c.expectedVersion) << (c.version ? c.version : "(unset)");
    EXPECT_EQ(s.abortOnViolation, c.expectedAbort);
  }
}

// Ticks are nanoseconds * 19,200,000 / 1,000,000,000, so one second gives 19,200,000. For the
// year, multiplying first would give about 6.05e23, far above the 64-bit limit of about 1.8e19.
TEST(EmulatorTicks, CountAt19Point2MegahertzWithoutOverflow) {
  EXPECT_EQ(Ticks19(0), 0u);
  EXPECT_EQ(Ticks19(1000000000ull), 19200000u);
  // A device up for a year, where a 64-bit product would overflow.
  EXPECT_EQ(Ticks19(31536000000000000ull), 605491200000000ull);
}

// Queries are indexes into queryNanos, with -1 for a start or an event that has none. An index
// whose entry is -1 counts as missing too: with {100, -1, 120, -1}, the event on query 1 moves
// forward to 120 and the one on query 3 falls back to 120.
struct TimesCase {
  const char* name;
  int32_t startQuery;
  std::vector<int32_t> eventQueries;
  std::vector<int64_t> queryNanos;  // -1: not available
  uint64_t start;
  std::vector<uint64_t> times;
};

TEST(EmulatorTimes, EventsWithoutTimestampsTakeTheNextOneOrElseTheLast) {
  const TimesCase cases[] = {
      {"all timed", 0, {1, 2, 3}, {100, 110, 120, 130}, 100, {110, 120, 130}},
      {"untimed draws take the pass end", 0, {1, -1, -1, 2}, {100, 110, 150}, 100, {110, 150, 150, 150}},
      {"trailing events take the last time", 0, {1, -1}, {100, 110}, 100, {110, 110}},
      {"unavailable results count as missing", 0, {1, 2, 3}, {100, -1, 120, -1}, 100, {120, 120, 120}},
      {"an untimed recording is all zeros", -1, {-1, -1}, {}, 0, {0, 0}},
      {"a missing start takes the first event", -1, {0, 1}, {200, 210}, 200, {200, 210}},
  };
  for (const TimesCase& c : cases) {
    Recording run;
    run.startQuery = c.startQuery;
    // Every event is a draw, so the rows differ only in their queries.
    for (int32_t q : c.eventQueries) {
      Event e{EventKind::kDraw};
      e.query = q;
      run.events.push_back(e);
    }
    RunTimes t = ResolveTimes(run, c.queryNanos);
    EXPECT_EQ(t.start, c.start) << c.name;
    EXPECT_EQ(t.events, c.times) << c.name;
  }
}

// The 600 units are split into equal parts, and each event's time is the end of its part. A draw,
// clear, dispatch or transfer takes one part, and so does the gap before a pass that follows other
// work. The two-pass row has five draws and clears plus one gap, so 600 / 6 = 100 each, and its
// second pass begins at 1200.
struct WindowCase {
  const char* name;
  std::vector<EventKind> events;
  std::vector<uint64_t> times;  // in the window [1000, 1600]
};

TEST(EmulatorTimes, RunsBetweenStampsShareTheirWindowInRecordedOrder) {
  using K = EventKind;
  const WindowCase cases[] = {
      {"one pass spans the window", {K::kRenderPassBegin, K::kDraw, K::kDraw, K::kRenderPassEnd},
       {1000, 1300, 1600, 1600}},
      {"passes share it by their draws, with a gap between them",
       {K::kRenderPassBegin, K::kDraw, K::kRenderPassEnd, K::kRenderPassBegin, K::kDraw, K::kClear, K::kDraw,
        K::kDraw, K::kRenderPassEnd},
       {1000, 1100, 1100, 1200, 1300, 1400, 1500, 1600, 1600}},
      {"a subpass without draws takes one part",
       {K::kRenderPassBegin, K::kDraw, K::kNextSubpass, K::kRenderPassEnd}, {1000, 1300, 1300, 1600}},
      {"work outside passes takes its parts",
       {K::kDispatch, K::kRenderPassBegin, K::kDraw, K::kRenderPassEnd, K::kTransfer},
       {1150, 1300, 1450, 1450, 1600}},
  };
  // The events get no query here: their times come from the two bounds and the recorded order
  // alone.
  for (const WindowCase& c : cases) {
    Recording run;
    for (EventKind kind : c.events) run.events.push_back(Event{kind});
    RunTimes t = WindowTimes(run, 1000, 1600);
    EXPECT_EQ(t.start, 1000u) << c.name;
    EXPECT_EQ(t.events, c.times) << c.name;
  }
  // With equal bounds there is nothing to share out, so even the part due to a pass without draws
  // has no length and both events stay at 1000.
  Recording run;
  run.events = {Event{EventKind::kRenderPassBegin}, Event{EventKind::kRenderPassEnd}};
  EXPECT_EQ(WindowTimes(run, 1000, 1000).events, (std::vector<uint64_t>{1000, 1000})) << "an empty window stays empty";
}

}  // namespace
}  // namespace lumagrid::emulator
