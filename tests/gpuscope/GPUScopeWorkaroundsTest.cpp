// Repairs and checks for known driver faults: the rejected counter value, the time-marker high words,
// and the relabelled visibility pass of family-6 Vulkan streams.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserBase.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/gpuscope/RecordingDelegate.h"

namespace GPUScopeAPI {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Every call builds a new parser, so no surface or relabelling state carries over from one stream
// to the next. The cast needs GpuScopeStreamKind and GPUScopeAPIType to give a stream kind the
// same number. The outcome goes out through ok rather than an assertion, because some callers
// expect a failed parse and still inspect the calls made before it.
std::vector<Call> ParseAll(GpuScopeStreamKind kind, const char* model, std::vector<uint32_t> words, bool* ok) {
  auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(kind), model);
  RecordingDelegate delegate;
  parser->SetDelegate(&delegate);
  *ok = parser->ParseGPUScopeAPIBuffer(words.data(), words.size() * 4);
  return delegate.calls;
}

TEST(GPUScopeWorkarounds, CorruptCounterValueFailsOnlyOnHardwareType3) {
  // The high word is 0x00070001 and the low word is 1, so the value reads 0x0007000100000001.
  const uint64_t corrupt = (uint64_t{0x00070001} << 32) | 1;
  const struct {
    const char* model;
    bool rejected;
  } cases[] = {{"Corvane (TM) 205", false}, {"Corvane (TM) 330", false}, {"Corvane (TM) 430", false},
               {"Corvane (TM) 530", true},  {"Corvane (TM) 630", false}, {"Corvane (TM) 730", false}};
  for (GpuScopeStreamKind kind : {GpuScopeStreamKind::Dvx, GpuScopeStreamKind::Tgl}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.model);
      bool ok = false;
      // The header declares two counters, so the stage packet carries two values: a plain 5 first
      // and the corrupt one second.
      const auto calls = ParseAll(kind, c.model,
                                  GpuScopeChunkWriter(kind, 14).Header({{0, 0}, {1, 1}}).Stage(3, 1, {5, corrupt}).Words(), &ok);
      EXPECT_EQ(ok, !c.rejected);
      if (c.rejected) {
        // The header is still delivered as call 0. Two errors follow, code 1 for the counter and
        // then code 3 for its value, and no stage record reaches the delegate.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(std::get<GpuScopeParserErrorStruct>(calls[1].record), (GpuScopeParserErrorStruct{1, "Invalid counter"}));
        EXPECT_EQ(std::get<GpuScopeParserErrorStruct>(calls[2].record),
                  (GpuScopeParserErrorStruct{3, "Invalid counter value"}));
      } else {
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(std::get<DvxGpuScopeStagePacketStruct>(calls[1].record).values, (std::vector<uint64_t>{5, corrupt}));
      }
    }
  }
}

TEST(GPUScopeWorkarounds, TimestampHighWordRepairs) {
  using P = std::array<uint32_t, 10>;
  // FixGPUIBExecHi: later high words follow the reference's, with a carry when their low word wrapped.
  const struct {
    P in;
    uint32_t p7, p9;
  } exec[] = {
      {{0, 0, 0, 0, 0xFFFFFFF0, 7, 0x10, 99, 0xFFFFFFF8, 99}, 8, 7},
      {{0, 0, 0, 0, 0xFFFFFFF0, 7, 0xFFFFFFF0, 0, 0x0, 0}, 7, 8},
      {{0, 0, 0, 0, 5, 0xFFFFFFFF, 1, 0, 9, 0}, 0, 0xFFFFFFFF},  // the carry wraps
  };
  // In the first row the low word 0x10 is below the reference's 0xFFFFFFF0, so it wrapped and p[7]
  // becomes 7 + 1 = 8, while 0xFFFFFFF8 did not wrap and p[9] becomes 7. The stale 99s have no
  // influence. The second row shows that a low word equal to the reference does not count as
  // wrapped.
  for (const auto& c : exec) {
    P p = c.in;
    GPUScopeWorkarounds::FixGPUIBExecHi(p.data());
    EXPECT_EQ(p[7], c.p7);
    EXPECT_EQ(p[9], c.p9);
    // The reference high word is input to both repairs and must come through unchanged.
    EXPECT_EQ(p[5], c.in[5]);
  }
  // FixGPUCounterHi: a reference high word of 0 is rebuilt from a later timestamp (low, high).
  const struct {
    uint32_t p4, p5, p8, low, high, expected;
  } counter[] = {
      {10, 0, 30, 20, 0, 0},           // high 0: nothing
      {10, 3, 30, 20, 9, 3},           // reference already set: nothing
      {10, 0, 30, 20, 9, 9},           // p4 <= low <= p8
      {10, 0, 30, 10, 9, 9},           // low == p4
      {10, 0, 30, 40, 9, 10},          // p8 < low
      {50, 0, 30, 20, 9, 8},           // low < p4 and p8 > low
      {50, 0, 20, 20, 9, 0},           // low < p4 and p8 == low: nothing
      {10, 0, 30, 40, 0xFFFFFFFF, 0},  // high + 1 wraps
  };
  for (const auto& c : counter) {
    // Words other than 4, 5 and 8 stay zero in every row, so the expected result depends on
    // nothing else in the payload. A later low word above p[8] yields high + 1, as in 9 to 10; one
    // below both p[4] and p[8] yields high - 1, as in 9 to 8.
    P p{};
    p[4] = c.p4;
    p[5] = c.p5;
    p[8] = c.p8;
    GPUScopeWorkarounds::FixGPUCounterHi(p.data(), c.low, c.high);
    EXPECT_EQ(p[5], c.expected) << c.p4 << " " << c.p5 << " " << c.p8 << " " << c.low << " " << c.high;
  }
}

TEST(GPUScopeWorkarounds, DataPacketsRepairOnlyThreeTimestampSyncMarkers) {
  // Reference (p4, p5) = (0xFFFFFFF0, 0); later timestamps wrapped past it.
  const std::array<uint32_t, 10> payload = {1, 0, 2, 0, 0xFFFFFFF0, 0, 0x10, 4, 0x20, 4};
  std::array<uint32_t, 10> fixed = payload;
  // The order matters, since the counter repair reads the high word that this call writes. Here
  // 0x10 wrapped past 0xFFFFFFF0, so words 7 and 9 become 0 + 1 = 1, and the counter repair then
  // sets word 5 to 1 - 1 = 0. Swapped, it would see the stale 4 and set word 5 to 3.
  GPUScopeWorkarounds::FixGPUIBExecHi(fixed.data());
  GPUScopeWorkarounds::FixGPUCounterHi(fixed.data(), fixed[6], fixed[7]);
  // If the repairs left this payload alone, the repaired and unrepaired rows below could not be
  // told apart.
  ASSERT_NE(fixed, payload);
  const struct {
    GpuScopeStreamKind kind;
    uint32_t marker;
    bool repaired;
  } cases[] = {
      {GpuScopeStreamKind::Dvx, DvxGpuScopeMarkerTimeSync, true},
      {GpuScopeStreamKind::Dvx, DvxGpuScopeMarkerTimeSyncKtime, true},
      {GpuScopeStreamKind::Dvx, DvxGpuScopeMarkerTimeSyncCP, false},
      {GpuScopeStreamKind::Dvx, DvxGpuScopeMarkerTimeStampIB1, false},
      {GpuScopeStreamKind::Tgl, TglGpuScopeMarkerTimeSync, true},
      {GpuScopeStreamKind::Tgl, TglGpuScopeMarkerTimeSyncKtime, true},
      {GpuScopeStreamKind::Tgl, TglGpuScopeMarkerTimeSyncCP, false},
      {GpuScopeStreamKind::Tgl, DvxGpuScopeMarkerTimeSyncKtime, false},  // 9 is no Tgl marker
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " marker " << c.marker);
    bool ok = false;
    const auto calls =
        ParseAll(c.kind, "Corvane (TM) 640", GpuScopeChunkWriter(c.kind, 14).Header({}).Data(c.marker, payload).Words(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(calls.size(), 2u);
    // Tgl data records arrive in the same struct type as Dvx ones, so one std::get serves both
    // kinds.
    const auto& record = std::get<DvxGpuScopeDataPacketStruct>(calls[1].record);
    const std::array<uint32_t, 10>& expected = c.repaired ? fixed : payload;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.payload));
  }
}

// Reduces the Tgl stage and drawcall records to comparable pairs, in call order, and skips every
// other slot. The offset of 100 keeps draw types apart from events: event 1 of stage 3 is (3, 1),
// draw type 1 of stage 3 is (3, 101).
std::vector<std::pair<uint32_t, uint32_t>> StagesAndDrawcalls(const std::vector<Call>& calls) {
  std::vector<std::pair<uint32_t, uint32_t>> out;  // (stage, event or drawtype + 100)
  for (const Call& call : calls) {
    if (call.slot == Slot::TglStage) {
      const auto& r = std::get<TglGpuScopeStagePacketStruct>(call.record);
      out.emplace_back(r.stage, r.event);
    } else if (call.slot == Slot::TglDrawcall) {
      const auto& r = std::get<TglGpuScopeDrawcallPacketStruct>(call.record);
      out.emplace_back(r.stage, 100 + r.drawtype);
    }
  }
  return out;
}

TEST(GPUScopeWorkarounds, Family6VisibilityPassIsRelabelledOnlyInHardwareBinnedSurfaces) {
  // The packets after the surface hold one stage 3 pass with two Begin and Draw pairs, then a
  // second, empty stage 3 pass. Only the render mode and the optional leading pass vary between
  // the checks.
  auto chunk = [](uint32_t renderMode, bool stageBeforeSurface) {
    GpuScopeChunkWriter w(GpuScopeStreamKind::Tgl, 8);
    w.Header({{0, 0}});
    if (stageBeforeSurface) w.Stage(3, 1, {1}).Stage(3, 2, {2});
    GpuScopeSurface s;
    s.renderMode = renderMode;
    w.Surface(s)
        .Stage(3, 1, {1})
        .Drawcall(3, TglGpuScopeDrawtypeBegin, {2})
        .Drawcall(3, TglGpuScopeDrawtypeDraw, {3})
        .Drawcall(3, TglGpuScopeDrawtypeBegin, {4})
        .Drawcall(3, TglGpuScopeDrawtypeDraw, {5})
        .Stage(3, 2, {6})
        .Stage(3, 1, {7})
        .Stage(3, 2, {8});
    return w.Words();
  };
  using V = std::vector<std::pair<uint32_t, uint32_t>>;
  // The first pass moves to stage 1, and so do its drawcalls until the second Begin. From there
  // the drawcalls keep stage 3, yet the pass's event 2 is still moved to stage 1 so that it
  // matches its event 1. The second pass is left alone.
  const V relabelled = {{1, 1}, {1, 103}, {1, 101}, {3, 103}, {3, 101}, {1, 2}, {3, 1}, {3, 2}};
  const V untouched = {{3, 1}, {3, 103}, {3, 101}, {3, 103}, {3, 101}, {3, 2}, {3, 1}, {3, 2}};
  bool ok = false;
  EXPECT_EQ(StagesAndDrawcalls(ParseAll(GpuScopeStreamKind::Tgl, "Corvane (TM) 640", chunk(1, false), &ok)), relabelled);
  EXPECT_TRUE(ok);
  // Render mode 2 on the same model, and render mode 1 on a 540, each lack one of the two
  // conditions, so the stages stay as written.
  EXPECT_EQ(StagesAndDrawcalls(ParseAll(GpuScopeStreamKind::Tgl, "Corvane (TM) 640", chunk(2, false), &ok)), untouched);
  EXPECT_EQ(StagesAndDrawcalls(ParseAll(GpuScopeStreamKind::Tgl, "Corvane (TM) 540", chunk(1, false), &ok)), untouched);
  // A render stage before the parser's first surface is never relabelled.
  V before = {{3, 1}, {3, 2}};
  // The early pass does not use up the relabelling: the first pass after the surface is still
  // moved to stage 1.
  before.insert(before.end(), relabelled.begin(), relabelled.end());
  EXPECT_EQ(StagesAndDrawcalls(ParseAll(GpuScopeStreamKind::Tgl, "Corvane (TM) 640", chunk(1, true), &ok)), before);
}

}  // namespace
}  // namespace GPUScopeAPI
