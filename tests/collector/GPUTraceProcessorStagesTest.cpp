// Stages, drawcalls, bins and drawcall matching built from GL ES and Vulkan streams.
#include "tests/collector/GPUTraceProcessorTestSupport.h"

namespace lumagrid::processor_test {
namespace {

using namespace GPUScopeAPI;

// One packet of a scripted chunk: a stage header/footer or a drawcall, at a time with a counter value.
struct Op {
  // The kind selects the writer call made in the test's switch. Event3 writes a stage packet whose
  // event is neither header nor footer.
  enum Kind { Header, Footer, Draw, Event3 } kind;
  // Read as a drawtype for Draw and as a stage for the other kinds.
  uint32_t stageOrDrawtype;
  // In CPU microseconds; At turns it into timestamp ticks, so 10 is written as 6000.
  uint64_t time;
  // A running total, not an increment: the expected rows hold differences between two of these.
  uint64_t value;
  // Used by Draw only, and left at the render stage by the whole table.
  uint32_t drawStage = DvxGpuScopeStageRender;
};

// One expected stage, listed in output order. The delta is the closing value less the opening one:
// a header at 100 and a footer at 170 give 70. A stage counts as restarted when a second header of
// its type arrives before its footer.
struct StageRow {
  uint32_t type;
  uint64_t start, end, delta;  // delta of the second counter
  bool restarted;
};
// One expected binned drawcall. It runs from the previous draw, or from the begin marker, to its
// own packet: after a begin at value 0, draws at 5 and 12 give deltas of 5 and 7.
struct BinnedRow {
  uint64_t start, end, delta;
};

struct SequenceCase {
  const char* name;
  std::vector<Op> ops;
  bool mergeStages;
  // Drawcalls with no stage header around them still yield a stage, so rows made of Draw packets
  // alone list one here too.
  std::vector<StageRow> stages;
  // Begin markers, blits and rejected drawtypes yield no row, so an empty list demands that
  // nothing was binned.
  std::vector<BinnedRow> binned;
  // The message without its "GPUTraceProcessor: " prefix, compared as a whole line; null means the
  // log is not checked.
  const char* log;
};

constexpr uint32_t kViz = DvxGpuScopeStageVizPass;
constexpr uint32_t kRender = DvxGpuScopeStageRender;
constexpr uint32_t kPreempt = DvxGpuScopeStagePreempt;
constexpr uint32_t kLoad = DvxGpuScopeStageGmemLoadColor;

// Rows often come in pairs that differ only in mergeStages. In the restarted render, the header at
// 12 does not move the start from 10, and the footer at 20 closes the stage. With merging, the
// render from 21 to 30 is then folded in, giving 10 to 30 with a delta of 20; without it, two
// stages with deltas of 9 and 11 remain. A preemption cuts a render in two: values 0, 4, 6 and 10
// give deltas of 4, 2 and 4, which add up to the uncut 10.
const SequenceCase kSequences[] = {
    {"HeaderFooter", {{Op::Header, kRender, 10, 100}, {Op::Footer, kRender, 20, 170}}, true,
     {{kRender, 10, 20, 70, false}}, {}, nullptr},
    {"RestartedRenderTakesInTheNext",
     {{Op::Header, kRender, 10, 0}, {Op::Header, kRender, 12, 5}, {Op::Footer, kRender, 20, 9},
      {Op::Header, kRender, 21, 9}, {Op::Footer, kRender, 30, 20}},
     true, {{kRender, 10, 30, 20, true}}, {}, nullptr},
    {"RestartedRenderWithoutMerging",
     {{Op::Header, kRender, 10, 0}, {Op::Header, kRender, 12, 5}, {Op::Footer, kRender, 20, 9},
      {Op::Header, kRender, 21, 9}, {Op::Footer, kRender, 30, 20}},
     false, {{kRender, 10, 20, 9, true}, {kRender, 21, 30, 11, false}}, {}, nullptr},
    {"RendersStayApartUnlessRestarted",
     {{Op::Header, kRender, 1, 0}, {Op::Footer, kRender, 2, 3}, {Op::Header, kRender, 3, 3},
      {Op::Footer, kRender, 5, 10}},
     true, {{kRender, 1, 2, 3, false}, {kRender, 3, 5, 7, false}}, {}, nullptr},
    {"VisibilityPassesMerge",
     {{Op::Header, kViz, 1, 0}, {Op::Footer, kViz, 2, 3}, {Op::Header, kViz, 3, 3}, {Op::Footer, kViz, 5, 10}},
     true, {{kViz, 1, 5, 10, false}}, {}, nullptr},
    {"VisibilityPassesWithoutMerging",
     {{Op::Header, kViz, 1, 0}, {Op::Footer, kViz, 2, 3}, {Op::Header, kViz, 3, 3}, {Op::Footer, kViz, 5, 10}},
     false, {{kViz, 1, 2, 3, false}, {kViz, 3, 5, 7, false}}, {}, nullptr},
    {"PreemptionSplitsTheRenderStage",
     {{Op::Header, kRender, 10, 0}, {Op::Header, kPreempt, 12, 4}, {Op::Footer, kPreempt, 15, 6},
      {Op::Footer, kRender, 20, 10}},
     true, {{kRender, 10, 12, 4, false}, {kPreempt, 12, 15, 2, false}, {kRender, 15, 20, 4, false}}, {}, nullptr},
    {"OtherHeaderReplacesTheOpenStage",
     {{Op::Header, kRender, 1, 0}, {Op::Header, kLoad, 2, 1}, {Op::Footer, kLoad, 3, 5}}, true,
     {{kLoad, 2, 3, 4, false}}, {}, nullptr},
    {"FooterWithoutHeader", {{Op::Footer, kRender, 5, 1}}, true, {}, {}, nullptr},
    {"UnknownEvent", {{Op::Event3, kRender, 5, 1}}, true, {}, {}, "ProcessDvxStage UNHANDLED EVENT"},
    {"BeginDrawDraw",
     {{Op::Draw, DvxGpuScopeDrawtypeBegin, 1, 0}, {Op::Draw, DvxGpuScopeDrawtypeDraw, 2, 5},
      {Op::Draw, DvxGpuScopeDrawtypeDraw, 4, 12}},
     true, {{kRender, 1, 4, 12, false}}, {{1, 2, 5}, {2, 4, 7}}, nullptr},
    {"BlitMovesTheBegin",
     {{Op::Draw, DvxGpuScopeDrawtypeBegin, 1, 0}, {Op::Draw, DvxGpuScopeDrawtypeBlit, 2, 5},
      {Op::Draw, DvxGpuScopeDrawtypeDraw, 4, 12}},
     true, {{kRender, 1, 4, 7, false}}, {{2, 4, 7}}, "Skipping drawcall: DvxGpuScopeDrawtypeBlit"},
    {"DrawBeforeBegin", {{Op::Draw, DvxGpuScopeDrawtypeDraw, 1, 5}}, true, {{kRender, 1, 1, 0, false}}, {},
     "Skipping drawcall: drawcall before begin marker"},
    {"DrawtypeNone", {{Op::Draw, DvxGpuScopeDrawtypeNone, 1, 5}}, true, {{kRender, 1, 1, 0, false}}, {},
     "Unexpected DvxGpuScopeDrawtype DvxGpuScopeDrawtypeNone"},
    {"DrawtypeFour", {{Op::Draw, 4, 1, 5}}, true, {{kRender, 1, 1, 0, false}}, {},
     "Invalid DvxGpuScopeDrawtype value: 4"},
    {"DrawcallsInsideAStageHeader",
     {{Op::Header, kRender, 1, 0}, {Op::Draw, DvxGpuScopeDrawtypeBegin, 2, 1},
      {Op::Draw, DvxGpuScopeDrawtypeDraw, 3, 4}, {Op::Footer, kRender, 5, 6}},
     true, {{kRender, 1, 5, 6, false}}, {{2, 3, 3}}, nullptr},
    {"DrawingResumesAfterPreemption",
     {{Op::Draw, DvxGpuScopeDrawtypeBegin, 1, 0}, {Op::Draw, DvxGpuScopeDrawtypeDraw, 2, 2},
      {Op::Header, kPreempt, 3, 3}, {Op::Footer, kPreempt, 4, 5}, {Op::Draw, DvxGpuScopeDrawtypeDraw, 6, 9}},
     true, {{kRender, 1, 3, 2, false}, {kPreempt, 3, 4, 2, false}, {kRender, 6, 6, 4, false}},
     {{1, 2, 2}, {4, 6, 4}}, nullptr},
};

// GoogleTest finds this through the namespace of SequenceCase and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class GPUTraceProcessorSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(GPUTraceProcessorSequences, BuildTheExpectedRecords) {
  const SequenceCase& c = GetParam();
  // These are the values of CoreOptions except for the fifth, which the row decides.
  ProcessorHarness h({true, false, false, true, c.mergeStages, ""});
  auto chunk = DvxChunk(15);
  // The surface has to come first, as the stages that follow are expected in its stageIndices.
  chunk.Surface(SurfaceOf(0));
  for (const Op& op : c.ops) {
    switch (op.kind) {
      case Op::Header: chunk.Stage(op.stageOrDrawtype, DvxGpuScopeEventHeader, At(op.time, op.value)); break;
      case Op::Footer: chunk.Stage(op.stageOrDrawtype, DvxGpuScopeEventFooter, At(op.time, op.value)); break;
      // The bare 3 stands for an event the processor has no handling for, which it must log
      // without failing the run.
      case Op::Event3: chunk.Stage(op.stageOrDrawtype, 3, At(op.time, op.value)); break;
      // All draws share the draw id 1. That does not disturb the results, since this test reads
      // binned drawcalls and not the matched ones.
      case Op::Draw: chunk.Drawcall(op.drawStage, op.stageOrDrawtype, At(op.time, op.value), 1); break;
    }
  }
  // Rows with stray footers, unknown events or bad drawtypes must also return true: such packets
  // are passed over and the rest of the report still counts.
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& ctx = h.Context(0xC0);

  // A fatal check, because the loop below indexes both lists by the same position.
  ASSERT_EQ(ctx.stages.size(), c.stages.size());
  for (size_t i = 0; i < c.stages.size(); ++i) {
    SCOPED_TRACE("stage " + std::to_string(i));
    const TRV::GpuTraceStage& s = ctx.stages[i];
    EXPECT_EQ(s.type, c.stages[i].type);
    EXPECT_EQ(s.startTime, c.stages[i].start);
    EXPECT_EQ(s.endTime, c.stages[i].end);
    // Entry 0 is the timestamp and entry 1 the scripted value, so the size is settled before entry
    // 1 is read.
    ASSERT_EQ(s.counterDeltas.size(), 2u);
    EXPECT_EQ(s.counterDeltas[1], c.stages[i].delta);
    EXPECT_EQ(s.restarted, c.stages[i].restarted);
    // Merged or dropped stages must leave no gaps: the stored index is the position in the final
    // list.
    EXPECT_EQ(s.index, i);
  }
  // Preemption stages count as stages of the surface too.
  EXPECT_EQ(ctx.surfaces.at(0).stageIndices.size(), c.stages.size());
  ASSERT_EQ(ctx.binnedDrawcalls.size(), c.binned.size());
  for (size_t i = 0; i < c.binned.size(); ++i) {
    SCOPED_TRACE("binned drawcall " + std::to_string(i));
    const TRV::GpuTraceBinnedDrawcall& b = ctx.binnedDrawcalls[i];
    EXPECT_EQ(b.startTime, c.binned[i].start);
    EXPECT_EQ(b.endTime, c.binned[i].end);
    // The timestamp delta is in ticks, 600 to the microsecond: a drawcall from 2 to 4 has 1200.
    EXPECT_EQ(b.counterDeltas, (std::vector<uint64_t>{(c.binned[i].end - c.binned[i].start) * 600, c.binned[i].delta}));
    // The metric double returns the second value it is given, so this shows that the deltas of the
    // drawcall, not running totals, reach the calculator.
    EXPECT_EQ(b.metricValues.at(kDeltaMetric), static_cast<double>(c.binned[i].delta));
  }
  if (c.log != nullptr) {
    EXPECT_TRUE(h.log->Has(std::string("GPUTraceProcessor: ") + c.log));
  }
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, GPUTraceProcessorSequences, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// A preemption saved in one report resumes in the next, whose header lists more counters: the deltas
// follow the new counter list, the values the old one lacks counting from 0.
TEST(GPUTraceProcessorStages, PreemptionResumesAcrossReportsWithMoreCounters) {
  ProcessorHarness h;
  auto first = TglChunk();
  first.Surface(SurfaceOf(0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(1, 0))
      .Stage(TglGpuScopeStagePreempt, TglGpuScopeEventHeader, At(2, 1))
      .Stage(TglGpuScopeStagePreempt, TglGpuScopeEventFooter, At(3, 2));
  // Built by hand because TglChunk would write the two-counter header. The pair (6, 2) is new in
  // this report, and the render stage is still open when it starts.
  GpuScopeChunkWriter second(GpuScopeStreamKind::Tgl, 17);
  second.Header({{0, 0}, {5, 1}, {6, 2}}).Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, {3000, 7, 9});
  // Both reports go into one buffer in this order; the saved preemption state has to survive from
  // the first to the second.
  ASSERT_TRUE(h.RunTgl({first, second}));

  const TRV::ContextData& c = h.Context(0xD0);
  // The render from 1 to 2, the preemption from 2 to 3, and the render that resumes.
  ASSERT_EQ(c.stages.size(), 3u);
  const TRV::GpuTraceStage& resumed = c.stages[2];
  EXPECT_EQ(resumed.type, TglGpuScopeStageRender);
  EXPECT_EQ(resumed.startTime, 3u);
  EXPECT_EQ(resumed.endTime, 5u);
  // The values saved at the preemption's footer are 1800 and 2. The footer of the second report
  // therefore gives 3000 - 1800 = 1200, 7 - 2 = 5 and, for the counter that was not listed before,
  // 9 - 0 = 9.
  EXPECT_EQ(resumed.counterDeltas, (std::vector<uint64_t>{1200, 5, 9}));
}

// The same for drawing: the resumed drawcall counts from the values saved at the preemption's end.
TEST(GPUTraceProcessorStages, DrawingResumesAcrossReportsWithMoreCounters) {
  ProcessorHarness h;
  auto first = TglChunk();
  first.Surface(SurfaceOf(0))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, At(2, 1))
      .Stage(TglGpuScopeStagePreempt, TglGpuScopeEventHeader, At(3, 2))
      .Stage(TglGpuScopeStagePreempt, TglGpuScopeEventFooter, At(4, 3));
  GpuScopeChunkWriter second(GpuScopeStreamKind::Tgl, 17);
  // No begin marker is written here. Without the saved state the draw would have no starting
  // point, as in the DrawBeforeBegin row.
  second.Header({{0, 0}, {5, 1}, {6, 2}})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, {3600, 9, 9});
  ASSERT_TRUE(h.RunTgl({first, second}));

  const TRV::ContextData& c = h.Context(0xD0);
  ASSERT_EQ(c.binnedDrawcalls.size(), 2u);
  const TRV::GpuTraceBinnedDrawcall& resumed = c.binnedDrawcalls[1];
  EXPECT_EQ(resumed.startTime, 4u);
  EXPECT_EQ(resumed.endTime, 6u);
  // Counted from the preemption's footer at 2400 ticks and value 3, not from the last draw: 3600 -
  // 2400 = 1200, 9 - 3 = 6 and 9 - 0 = 9.
  EXPECT_EQ(resumed.counterDeltas, (std::vector<uint64_t>{1200, 6, 9}));
}

TEST(GPUTraceProcessorStages, AlwaysOnCounterGivesTheTimeWhenListed) {
  ProcessorHarness h;
  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Dvx, 15);
  // 19.2 ticks per microsecond on (27, 0); the (0, 0) values would give other times.
  chunk.Header({{0, 0}, {27, 0}}, 1)
      .Surface(SurfaceOf(0))
      .Stage(kRender, DvxGpuScopeEventHeader, {600 * 7, 1920})
      .Stage(kRender, DvxGpuScopeEventFooter, {600 * 9, 3840});
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& c = h.Context(0xC0);
  ASSERT_EQ(c.stages.size(), 1u);
  // 1920 ticks at 19.2 per microsecond are 100; the first counter would have given 4200 / 600 = 7.
  EXPECT_EQ(c.stages[0].startTime, 100u);
  EXPECT_EQ(c.stages[0].endTime, 200u);
  // The surface takes its start from the same clock as its stage, so the two can be compared.
  EXPECT_EQ(c.surfaces.at(0).startTime, 100u);
}

// A command-buffer timestamp opens the work that follows it: one that arrives inside a surface belongs
// to the next surface, while flushes and user markers stay with the surface they arrive in (and are
// dropped before the first).
TEST(GPUTraceProcessorStages, TimestampDataPacketsBelongToTheNextSurface) {
  ProcessorHarness h;
  auto chunk = DvxChunk();
  // Each packet carries its own number, which lets the expected lists tell where it ended up.
  chunk.Data(DvxGpuScopeMarkerTimeStampIB1, {5})
      .Data(DvxGpuScopeMarkerCmdFlush, {6})
      .Surface(SurfaceOf(0))
      .Data(DvxGpuScopeMarkerUser, {7})
      .Data(DvxGpuScopeMarkerTimeStampIB1, {8})
      .Data(DvxGpuScopeMarkerCmdFlush, {9})
      .Surface(SurfaceOf(0));
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& c = h.Context(0xC0);
  auto values = [](const TRV::GpuTraceSurface& s) {
    std::vector<uint32_t> v;
    for (const auto& packet : s.dataPackets) v.push_back(packet.payload[0]);
    return v;
  };
  ASSERT_EQ(c.surfaces.size(), 2u);
  // Packet 5 waited for this surface, 6 came before any surface and is gone, and 7 arrived inside.
  // Packet 9 belongs here although it follows 8, because only the timestamp is held back.
  EXPECT_EQ(values(c.surfaces[0]), (std::vector<uint32_t>{5, 7, 9}));
  EXPECT_EQ(values(c.surfaces[1]), (std::vector<uint32_t>{8}));
}

// The number of bins expected when the same packets are sent under a given render mode.
struct BinCase {
  uint32_t renderMode;
  size_t bins;
};
void PrintTo(const BinCase& c, std::ostream* os) { *os << "render mode " << c.renderMode; }

class GPUTraceProcessorBins : public ::testing::TestWithParam<BinCase> {};

TEST_P(GPUTraceProcessorBins, NewBinMarkerSplitsOnlyBinnedSurfaces) {
  ProcessorHarness h;
  auto chunk = DvxChunk(9);
  // Both cases announce two bins and send a new-bin marker, so the render mode is the only thing
  // that can change the result.
  chunk.Surface(SurfaceOf(GetParam().renderMode, 2))
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(2, 1))
      .Marker(DvxGpuScopeMarkerNewBin)
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(3, 1))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(4, 3));
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& c = h.Context(0xC0);
  EXPECT_EQ(c.bins.size(), GetParam().bins);
  // The surface must refer to the same bins that the context holds.
  EXPECT_EQ(c.surfaces.at(0).binIndices.size(), GetParam().bins);
  // Counted over all bins, so a draw that lost its bin would show: direct mode has both in one
  // bin, binning mode has one in each.
  size_t binned = 0;
  for (const auto& bin : c.bins) binned += bin.binnedDrawcallIndices.size();
  EXPECT_EQ(binned, 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, GPUTraceProcessorBins,
                         ::testing::Values(BinCase{DvxRenderModeDirect, 1}, BinCase{DvxRenderModeBinning, 2}),
                         [](const auto& info) {
                           // The test names rest on direct mode being 0. GoogleTest does not
                           // accept two parameters with the same name in a suite.
                           return info.param.renderMode == 0 ? std::string("Direct") : std::string("Binning");
                         });

// ---- Matching --------------------------------------------------------------------------------------

TEST(GPUTraceProcessorMatching, DrawIdsOfGlesStreamsJoinTheirBins) {
  ProcessorHarness h;
  auto chunk = DvxChunk(15);
  // Id 7 is drawn before id 3 and again in the second bin, so matching by position and matching by
  // id give different results.
  chunk.Surface(SurfaceOf(DvxRenderModeBinning, 2))
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(2, 1), 7)
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(3, 3), 3)
      .Marker(DvxGpuScopeMarkerNewBin)
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(4, 3))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(5, 7), 7);
  ASSERT_TRUE(h.RunDvx({chunk}));
  EXPECT_TRUE(h.log->Has("GPUTraceProcessor: DrawcallProcessing: Using drawID"));
  const TRV::ContextData& c = h.Context(0xC0);
  // Three binned drawcalls become two, ordered by draw id and not by first appearance.
  ASSERT_EQ(c.drawcalls.size(), 2u);
  EXPECT_EQ(c.drawcalls[0].drawId, 3u);
  EXPECT_EQ(c.drawcalls[0].counterSums, (std::vector<uint64_t>{600, 2}));
  EXPECT_EQ(c.drawcalls[1].drawId, 7u);
  // Binned drawcalls 0 and 2 share id 7: 600 + 600 ticks, and 1 + 4 for the counter.
  EXPECT_EQ(c.drawcalls[1].counterSums, (std::vector<uint64_t>{1200, 5}));
  EXPECT_EQ(c.drawcalls[1].binnedDrawcallIndices, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(c.drawcalls[1].metricValues.at(kDeltaMetric), 5.0);
  EXPECT_EQ(c.surfaces.at(0).drawcallIndices, (std::vector<uint64_t>{0, 1}));
}

// Vulkan drawcalls carry no draw id, so matching by it would fold every drawcall into one.
TEST(GPUTraceProcessorMatching, VulkanStreamsMatchByOrderEvenWithDrawIdsOn) {
  ProcessorHarness h;
  auto chunk = TglChunk(17);
  chunk.Surface(SurfaceOf(TglRenderModeDirect))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, At(2, 1))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, At(3, 3));
  // The harness keeps its default options, so it is the kind of stream that leads to matching by
  // order.
  ASSERT_TRUE(h.RunTgl({chunk}));
  EXPECT_TRUE(h.log->Has("GPUTraceProcessor: DrawcallProcessing: Using general approach"));
  const TRV::ContextData& c = h.Context(0xD0);
  ASSERT_EQ(c.drawcalls.size(), 2u);
  // All bits set marks a drawcall that has no draw id.
  EXPECT_EQ(c.drawcalls[0].drawId, ~uint64_t{0});
  EXPECT_EQ(c.drawcalls[0].counterSums, (std::vector<uint64_t>{600, 1}));
  EXPECT_EQ(c.drawcalls[1].counterSums, (std::vector<uint64_t>{600, 2}));
}

// Without draw ids, drawcalls are paired by their position in each bin: the first of one bin with
// the first of the other, and so on.
TEST(GPUTraceProcessorMatching, BinnedSurfaceSumsEachDrawcallOverItsBins) {
  ProcessorHarness h;
  auto chunk = DvxChunk(9);
  chunk.Surface(SurfaceOf(DvxRenderModeBinning, 2));
  for (uint64_t bin = 0; bin < 2; ++bin) {
    // Each bin gets its own range of times and values: the first starts from 0 and 0, the second
    // from 10 and 100.
    const uint64_t t = 10 * bin, v = 100 * bin;
    // The surface opens its first bin itself, so a marker is needed only before the second.
    if (bin == 1) chunk.Marker(DvxGpuScopeMarkerNewBin);
    // Adding the bin number to the draw values makes the first drawcall cost 1 in one bin and 2 in
    // the other, so a sum that took one bin twice would be noticed.
    chunk.Stage(kRender, DvxGpuScopeEventHeader, At(t + 1, v))
        .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(t + 1, v))
        .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(t + 2, v + 1 + bin))
        .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(t + 4, v + 4 + bin))
        .Stage(kRender, DvxGpuScopeEventFooter, At(t + 5, v + 5));
  }
  ASSERT_TRUE(h.RunDvx({chunk}));
  EXPECT_TRUE(h.log->Has("GPUTraceProcessor: DrawcallProcessing: Using general approach"));
  const TRV::ContextData& c = h.Context(0xC0);
  ASSERT_EQ(c.bins.size(), 2u);
  ASSERT_EQ(c.drawcalls.size(), 2u);
  // The binned list runs through bin after bin, so the second bin begins at index 2.
  EXPECT_EQ(c.drawcalls[0].binnedDrawcallIndices, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(c.drawcalls[0].counterSums, (std::vector<uint64_t>{1200, 1 + 2}));
  EXPECT_EQ(c.drawcalls[1].binnedDrawcallIndices, (std::vector<uint64_t>{1, 3}));
  // From t + 2 to t + 4 is 1200 ticks in each bin, and the counter rises by 3 in both.
  EXPECT_EQ(c.drawcalls[1].counterSums, (std::vector<uint64_t>{2400, 3 + 3}));
  EXPECT_EQ(c.drawcalls[1].metricValues.at(kDeltaMetric), 6.0);
}

// With a visibility pass that holds no clears, the clears are the leading drawcalls of the second bin
// and count apart from the draws.
TEST(GPUTraceProcessorMatching, ClearsOutsideTheVisibilityPassMatchOnTheirOwn) {
  ProcessorHarness h;
  auto chunk = DvxChunk(9);
  // The visibility pass fills the first bin with a single draw, and the rendering fills the second
  // with a clear and a draw.
  chunk.Surface(SurfaceOf(DvxRenderModeHwVizBinning, 2))
      .Stage(kViz, DvxGpuScopeEventHeader, At(1, 0))
      .Drawcall(kViz, DvxGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(kViz, DvxGpuScopeDrawtypeDraw, At(2, 1))
      .Stage(kViz, DvxGpuScopeEventFooter, At(3, 1))
      .Marker(DvxGpuScopeMarkerNewBin)
      .Stage(kRender, DvxGpuScopeEventHeader, At(4, 1))
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(4, 1))
      .Drawcall(kRender, DvxGpuScopeDrawtypeClear, At(5, 3))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(7, 7))
      .Stage(kRender, DvxGpuScopeEventFooter, At(8, 8));
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& c = h.Context(0xC0);
  ASSERT_EQ(c.drawcalls.size(), 2u);
  EXPECT_EQ(c.drawcalls[0].drawtype, DvxGpuScopeDrawtypeClear);
  // Pairing by position alone would have joined this clear with the visibility draw at index 0.
  EXPECT_EQ(c.drawcalls[0].binnedDrawcallIndices, (std::vector<uint64_t>{1}));
  EXPECT_EQ(c.drawcalls[0].counterSums, (std::vector<uint64_t>{600, 2}));
  EXPECT_EQ(c.drawcalls[1].drawtype, DvxGpuScopeDrawtypeDraw);
  EXPECT_EQ(c.drawcalls[1].binnedDrawcallIndices, (std::vector<uint64_t>{0, 2}));
  // The visibility draw adds 600 ticks and 1, the rendered draw 1200 ticks and 4. The latter is
  // measured from the clear before it, at time 5 and value 3.
  EXPECT_EQ(c.drawcalls[1].counterSums, (std::vector<uint64_t>{600 + 1200, 1 + 4}));
}

// Only the clears that lead the second bin are taken apart: a clear after the first draw of that bin is
// an ordinary drawcall, matched in order with the draws.
TEST(GPUTraceProcessorMatching, ClearWalkStopsAtTheFirstOtherDrawcall) {
  ProcessorHarness h;
  auto chunk = DvxChunk(9);
  chunk.Surface(SurfaceOf(DvxRenderModeHwVizBinning, 2))
      .Stage(kViz, DvxGpuScopeEventHeader, At(1, 0))
      .Drawcall(kViz, DvxGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(kViz, DvxGpuScopeDrawtypeDraw, At(2, 1))
      .Stage(kViz, DvxGpuScopeEventFooter, At(3, 1))
      .Marker(DvxGpuScopeMarkerNewBin)
      .Stage(kRender, DvxGpuScopeEventHeader, At(4, 1))
      .Drawcall(kRender, DvxGpuScopeDrawtypeBegin, At(4, 1))
      .Drawcall(kRender, DvxGpuScopeDrawtypeClear, At(5, 3))
      .Drawcall(kRender, DvxGpuScopeDrawtypeDraw, At(7, 7))
      .Drawcall(kRender, DvxGpuScopeDrawtypeClear, At(8, 10))
      .Stage(kRender, DvxGpuScopeEventFooter, At(9, 10));
  ASSERT_TRUE(h.RunDvx({chunk}));
  const TRV::ContextData& c = h.Context(0xC0);
  // The late clear makes no third drawcall: the visibility bin has one drawcall to match by
  // position, and the draw takes that place.
  ASSERT_EQ(c.drawcalls.size(), 2u);
  EXPECT_EQ(c.drawcalls[0].drawtype, DvxGpuScopeDrawtypeClear);
  // If the walk went on past the draw, the late clear would be taken as a leading one as well.
  EXPECT_EQ(c.drawcalls[0].binnedDrawcallIndices, (std::vector<uint64_t>{1}));
  EXPECT_EQ(c.drawcalls[1].drawtype, DvxGpuScopeDrawtypeDraw);
  EXPECT_EQ(c.drawcalls[1].binnedDrawcallIndices, (std::vector<uint64_t>{0, 2}));
}

}  // namespace
}  // namespace lumagrid::processor_test
