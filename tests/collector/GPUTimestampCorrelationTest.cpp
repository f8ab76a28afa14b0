// GPU ticks to CPU microseconds under each clock type, from time markers built by the stream writer.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "collector/GPUTimestampCorrelation.h"
#include "gpuscope/GPUScopeTypes.h"

namespace {

using GPUScopeAPI::DvxGpuScopeDataPacketStruct;
using GPUScopeAPI::DvxGpuScopeMarker;
using Corr = TRV::GPUTimestampCorrelation;

// Checks how GPU ticks become CPU microseconds. The helpers build marker packets, the tests store
// them in a correlation object, and the shifted time is compared with a hand-computed value. The
// rule behind the numbers is the marker's CPU time plus the ticks since the marker divided by the
// clock's rate, 600 or 19.2 ticks per microsecond. A table covers the clock types and marker
// kinds; two further tests cover a missing high word and values at the edge of 64 bits.
DvxGpuScopeDataPacketStruct Marker(uint32_t code, std::array<uint32_t, 10> payload) {
  DvxGpuScopeDataPacketStruct packet;
  packet.marker = code;
  std::copy(payload.begin(), payload.end(), packet.payload);
  return packet;
}
// p[0..1] seconds, p[2] nanoseconds, p[4..5] ticks (and the later copies), as the TimeSync markers carry.
DvxGpuScopeDataPacketStruct Sync(uint32_t code, uint64_t seconds, uint32_t nanos, uint64_t ticks) {
  // Splits the ticks into 32-bit halves, low word first: 0x200000100 becomes 0x100 and 2.
  const auto lo = static_cast<uint32_t>(ticks), hi = static_cast<uint32_t>(ticks >> 32);
  return Marker(code, {static_cast<uint32_t>(seconds), static_cast<uint32_t>(seconds >> 32), nanos, 0, lo, hi, lo, hi, lo, hi});
}
// The CP form: ticks in p[3..4].
DvxGpuScopeDataPacketStruct SyncCP(uint64_t seconds, uint32_t nanos, uint64_t ticks) {
  // Only five words are given and the array zero-fills the rest. The high word of the seconds is
  // fixed at 0.
  return Marker(8, {static_cast<uint32_t>(seconds), 0, nanos, static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)});
}

// The marker code is kept beside the packet because StoreTimeMarker takes it as a separate
// argument; both carry the same code.
struct Step {
  DvxGpuScopeDataPacketStruct packet;
  uint32_t marker;
};

struct Case {
  const char* name;
  // In microseconds: an offset of 1000000 moves a TimeSyncKtime result from 3000500 to 4000500.
  int64_t clockOffset;
  Corr::ENUM_CLOCK_TYPE clockType;
  std::vector<Step> markers;
  uint64_t ticks;
  int64_t expected;
};

TEST(GPUTimestampCorrelation, ShiftsTicksByTheLatestMarker) {
  // Worked example for the second row: 3 s and 500000 ns are 3000500 microseconds, the ticks since
  // the marker are 1800000 - 1200000 = 600000, and 600000 / 600 adds 1000, which gives 3001500.
  const Case cases[] = {
      {"no marker yet: the GPU time itself", 0, Corr::CLOCK_TYPE_600, {}, 1800000, 3000},
      {"clock 0, TimeSync", 0, Corr::CLOCK_TYPE_600, {{Sync(5, 3, 500000, 1200000), 5}}, 1800000, 3001500},
      {"clock 0, TimeSyncKtime adds the clock offset", 1000000, Corr::CLOCK_TYPE_600,
       {{Sync(9, 3, 500000, 1200000), 9}}, 1200000, 4000500},
      {"clock 0, TimeSync does not add the offset", 1000000, Corr::CLOCK_TYPE_600,
       {{Sync(5, 3, 500000, 1200000), 5}}, 1200000, 3000500},
      {"nanoseconds are cut to whole microseconds", 0, Corr::CLOCK_TYPE_600, {{Sync(5, 0, 999999, 0), 5}}, 0, 999},
      {"clock 1 at 19.2 ticks per microsecond", 0, Corr::CLOCK_TYPE_19_2, {{Sync(5, 1, 0, 1920), 5}}, 192 + 1920,
       1000000 + 10},
      {"clock 1 before any marker", 0, Corr::CLOCK_TYPE_19_2, {}, 192, 10},
      {"clock 2 uses the CP marker's own ticks", 0, Corr::CLOCK_TYPE_600_CP,
       {{Sync(5, 1, 0, 6000000), 5}, {SyncCP(2, 0, 600000), 8}}, 1200000, 2000000 + 1000},
      {"the latest marker replaces the reference", 0, Corr::CLOCK_TYPE_600,
       {{Sync(5, 1, 0, 600), 5}, {Sync(5, 5, 0, 6000), 5}}, 6600, 5000001},
      {"another marker keeps the reference words", 0, Corr::CLOCK_TYPE_600,
       {{Sync(5, 1, 0, 600), 5}, {Sync(7, 9, 0, 60000), 7}}, 1200, 1000001},
      {"ticks before the reference give an earlier time", 0, Corr::CLOCK_TYPE_600,
       {{Sync(5, 10, 0, 6000000), 5}}, 0, 10000000 - 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh object, so no reference leaks from one row into the next.
    Corr correlation(c.clockOffset);
    correlation.SetClockType(c.clockType);
    // Stored in list order, which matters in the rows where a later marker replaces the reference
    // or must leave it alone.
    for (const Step& step : c.markers) correlation.StoreTimeMarker(&step.packet, static_cast<DvxGpuScopeMarker>(step.marker));
    EXPECT_EQ(correlation.GetShiftedTS(c.ticks), c.expected);
  }
}

TEST(GPUTimestampCorrelation, Clock1RepairsAZeroReferenceHighWord) {
  // Reference ticks (0x100, high 0) with a later timestamp (0x200, high 2): the reference is 0x2_00000100.
  const uint64_t reference = (uint64_t{2} << 32) | 0x100;
  DvxGpuScopeDataPacketStruct packet = Marker(5, {0, 0, 0, 0, 0x100, 0, 0x200, 2, 0x300, 2});
  Corr repaired(0);
  repaired.SetClockType(Corr::CLOCK_TYPE_19_2);
  repaired.StoreTimeMarker(&packet, GPUScopeAPI::DvxGpuScopeMarkerTimeSync);
  // The timestamp equals the repaired reference, so the difference is 0. With the high word left
  // at 0, the 2 in the upper half would add 8589934592 / 19.2 ticks, about 447 seconds.
  EXPECT_EQ(repaired.GetShiftedTS(reference), 0);
  // Clock 0 takes the words as they are.
  Corr plain(0);
  // No clock type is set here, so this also relies on clock 0 being the default.
  plain.StoreTimeMarker(&packet, GPUScopeAPI::DvxGpuScopeMarkerTimeSync);
  EXPECT_EQ(plain.GetShiftedTS(0x100), 0);
}

TEST(GPUTimestampCorrelation, HostileWireValuesWrapInsteadOfOverflowing) {
  Corr correlation(INT64_MAX);
  DvxGpuScopeDataPacketStruct packet = Sync(9, UINT64_MAX, 999999999, UINT64_MAX);
  correlation.StoreTimeMarker(&packet, GPUScopeAPI::DvxGpuScopeMarkerTimeSyncKtime);
  // The expected value below still comes from the first marker, so a null packet must leave the
  // stored reference untouched.
  correlation.StoreTimeMarker(nullptr, GPUScopeAPI::DvxGpuScopeMarkerTimeSync);  // ignored
  // Unsigned arithmetic wraps by definition: the seconds term becomes -1000000, adding 999999
  // gives -1, and the offset brings it to INT64_MAX - 1.
  const uint64_t cpu = UINT64_MAX * 1000000u + 999999u + static_cast<uint64_t>(INT64_MAX);
  // UINT64_MAX ticks read as -1 give -1/600 = 0 microseconds.
  EXPECT_EQ(correlation.GetShiftedTS(UINT64_MAX), static_cast<int64_t>(cpu));
}

}  // namespace
