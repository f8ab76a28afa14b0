// The conversions of processed trace data into rendering-stages and drawcall records, on small
// hand-made trace data.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "profiler/ResultConversion.h"

namespace {

using GPUScopeAPI::DvxGpuScopeDataPacketStruct;
using namespace TProfiler;

// Records are filed under the pid and the context id together, so both values return in the lookup
// keys and in the checks on the finished records.
constexpr int32_t kPid = 321;
constexpr uint64_t kContext = 0xD0;

// Sets the marker and the first payload word only. The expected flags and frame ends below follow
// from these two values.
DvxGpuScopeDataPacketStruct Packet(uint32_t marker, uint32_t value) {
  DvxGpuScopeDataPacketStruct p;
  p.marker = marker;
  p.payload[0] = value;
  return p;
}
// Flush packets and IB1 time stamps turn into command-buffer flags, while user packets can end a
// frame. The tests pick a marker according to which of these two paths they exercise.
const uint32_t kFlush = GPUScopeAPI::DvxGpuScopeMarkerCmdFlush;
const uint32_t kUser = GPUScopeAPI::DvxGpuScopeMarkerUser;
const uint32_t kBegin = GPUScopeAPI::DvxGpuScopeMarkerTimeStampIB1;

// The times derive from the id, so a record can be traced back to its surface: id 7 gives start
// 700 and end 750. Stage and drawcall indices stay empty until a test fills them.
TRV::GpuTraceSurface Surface(uint64_t id, std::vector<uint32_t> markers = {},
                             std::vector<DvxGpuScopeDataPacketStruct> packets = {}) {
  TRV::GpuTraceSurface s;
  s.surfaceID = id;
  s.startTime = 100 * id;
  s.endTime = 100 * id + 50;
  s.markers = std::move(markers);
  s.dataPackets = std::move(packets);
  return s;
}

// Each stage lasts 5 units, so Stage(3, 10) ends at 15. The fixed submission id 9 differs from the
// 42 given to a surface, which shows that a stage record takes the stage's own id and not its
// surface's.
TRV::GpuTraceStage Stage(uint32_t type, uint64_t start) {
  TRV::GpuTraceStage s;
  s.type = type;
  s.startTime = start;
  s.endTime = start + 5;
  s.submissionID = 9;
  s.commandBuffer = 0xCB;
  return s;
}

// Builds trace data with one context. Stages belong to the context and a surface refers to them by
// position through stageIndices, so the order of the stages argument matters. The default stream
// type is the one whose stage types are renumbered.
TRV::TraceData Data(std::vector<TRV::GpuTraceSurface> surfaces, std::vector<TRV::GpuTraceStage> stages = {},
                    GPUScopeAPI::GPUScopeAPIType type = GPUScopeAPI::GPUScopeAPITypeTgl, uint64_t context = kContext) {
  TRV::TraceData d;
  d.apiType = type;
  TRV::ContextData& c = d.contexts[context];
  c.contextID = context;
  c.surfaces = std::move(surfaces);
  c.stages = std::move(stages);
  return d;
}

// With h = 0x1B463AC2, the result for no components and pid 0, the value for one zero component
// equals h ^ (h + (h << 6) + (h >> 2)), which needs more than 32 bits. The context key hashes like
// a pid followed by one component, and swapping two components must change the hash.
TEST(UniqueKeyHash, CombinesEachComponentWithTheSeed) {
  EXPECT_EQ(CombineKeyHash(0, {}), 0x1B463AC2u);
  EXPECT_EQ(CombineKeyHash(0, {0}), 0x6E8E04330u);
  EXPECT_EQ(UniqueKeyHash()(UniqueContextKey{0, 0}), 0x6E8E04330u);
  // A negative pid is sign-extended before the seed is added.
  EXPECT_EQ(CombineKeyHash(-1, {}), 0x1B463AC1u);
  EXPECT_NE(UniqueKeyHash()(UniqueTraceDataKey{1, 2, 3}), UniqueKeyHash()(UniqueTraceDataKey{1, 3, 2}));
}

// Each test gets fresh members, but within one test they persist across calls to Convert.
// Successive conversions therefore add to the same set and see the frame ends left by earlier
// ones.
class RenderingStagesConversion : public ::testing::Test {
 protected:
  void Convert(const TRV::TraceData& data, uint32_t mask = 0) {
    ConvertRenderingStages(data, kPid, mask, carry, submits, set);
  }
  // The size check does not stop the test, so at(0) is used: it throws on an empty set instead of
  // reading past its end.
  const tpRenderingStagesContext& OnlyContext() {
    EXPECT_EQ(set.contexts.size(), 1u);
    return set.contexts.at(0);
  }
  // Flattens the newFrame flags in surface order, including surfaces appended by earlier
  // conversions, so a whole frame sequence can be compared at once.
  std::vector<bool> NewFrames() {
    std::vector<bool> out;
    const tpRenderingStagesContext& c = OnlyContext();
    for (size_t i = 0; i < c.numSurfaces; ++i) out.push_back(c.surfaces[i].newFrame);
    return out;
  }

  // Remembers that a context's last surface ended a frame. It is separate from the result set, so
  // clearing the set alone does not forget a pending frame start.
  FrameEndCarryOver carry;
  // Empty unless a test assigns a source. A conversion with an empty source yields contexts
  // without API traces.
  SubmitSource submits;
  RenderingStagesData set;
};

// In both masks bit 2 is colour, bit 1 depth and bit 0 stencil. Each attachment's result has 1 for
// tiled and 2 for compressed: colour is set in both masks and gives 3, depth only in the
// compressed mask gives 2, stencil only in the tiled mask gives 1.
TEST_F(RenderingStagesConversion, SurfaceRecordCarriesItsFieldsStagesAndAttachmentBits) {
  TRV::GpuTraceSurface s = Surface(7);
  s.width = 64;
  s.height = 32;
  s.colorBPP = 32;
  s.depthBPP = 24;
  s.stencilBPP = 8;
  s.msaa = 4;
  s.renderTargets = 2;
  s.numBins = 6;
  s.binWidth = 16;
  s.binHeight = 8;
  s.renderMode = 1;
  s.submissionID = 42;
  s.commandBuffer = 0xCB;
  s.renderPass = 0x88;
  s.tiledMask = 0b101;       // colour and stencil tiled
  s.compressedMask = 0b110;  // colour and depth compressed
  // Reversed on purpose: the surface's first stage is the context's second, which starts at 20. A
  // conversion that ignored the indices would put the stage starting at 10 first.
  s.stageIndices = {1, 0};
  Convert(Data({s}, {Stage(3, 10), Stage(12, 20)}));

  const tpRenderingStagesContext& c = OnlyContext();
  EXPECT_EQ(c.pid, kPid);
  EXPECT_EQ(c.contextID, kContext);
  // The two stages are reachable through the surface, so the context does not list them again. The
  // next test has no surfaces, and there the context carries the stages itself.
  EXPECT_EQ(c.numStages, 0u);
  EXPECT_EQ(c.stages, nullptr);
  ASSERT_EQ(c.numSurfaces, 1u);
  const tpRenderingStagesSurface& r = c.surfaces[0];
  EXPECT_EQ(r.startTime, 700u);
  EXPECT_EQ(r.endTime, 750u);
  EXPECT_EQ(r.surfaceID, 7u);
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 32u);
  EXPECT_EQ(r.colorBPP, 32u);
  EXPECT_EQ(r.depthBPP, 24u);
  EXPECT_EQ(r.stencilBPP, 8u);
  EXPECT_EQ(r.MSAA, 4u);
  EXPECT_EQ(r.MRTs, 2u);
  EXPECT_EQ(r.numberOfBins, 6u);
  EXPECT_EQ(r.binWidth, 16u);
  EXPECT_EQ(r.binHeight, 8u);
  EXPECT_EQ(r.renderMode, 1u);
  EXPECT_EQ(r.submissionID, 42u);
  EXPECT_EQ(r.commandBuffer, 0xCBu);
  EXPECT_EQ(r.renderPass, 0x88u);
  EXPECT_EQ(r.colorAttachmentAttributes, 3u);
  EXPECT_EQ(r.depthAttachmentAttributes, 2u);
  EXPECT_EQ(r.stencilAttachmentAttributes, 1u);
  EXPECT_EQ(r.numCmdBufferFlags, 0u);
  EXPECT_EQ(r.cmdBufferFlags, nullptr);
  ASSERT_EQ(r.numStages, 2u);
  // Stages in the surface's order, the Vulkan stream's GMEM depth/stencil load named as such.
  EXPECT_EQ(r.stages[0].type, tpSurfaceStageTypeGmemLoadDepthStencil);
  EXPECT_EQ(r.stages[0].startTime, 20u);
  EXPECT_EQ(r.stages[1].type, tpSurfaceStageTypeRender);
  EXPECT_EQ(r.stages[1].endTime, 15u);
  EXPECT_EQ(r.stages[1].submissionID, 9u);
  EXPECT_EQ(r.stages[1].commandBuffer, 0xCBu);
}

// For the Tgl stream 9 and 12 trade places, as do 10 and 13; other types, even an unknown 40, pass
// unchanged. The Dvx stream keeps its numbers, so the same input 9 gives 12 or 9 depending on the
// stream.
TEST_F(RenderingStagesConversion, ContextStagesMapTheVulkanStreamsTypesOnly) {
  struct Case {
    GPUScopeAPI::GPUScopeAPIType stream;
    uint32_t in;
    uint32_t out;
  };
  const Case cases[] = {
      {GPUScopeAPI::GPUScopeAPITypeTgl, 9, 12},  {GPUScopeAPI::GPUScopeAPITypeTgl, 10, 13},
      {GPUScopeAPI::GPUScopeAPITypeTgl, 12, 9},  {GPUScopeAPI::GPUScopeAPITypeTgl, 13, 10},
      {GPUScopeAPI::GPUScopeAPITypeTgl, 3, 3},   {GPUScopeAPI::GPUScopeAPITypeTgl, 40, 40},
      {GPUScopeAPI::GPUScopeAPITypeDvx, 9, 9},   {GPUScopeAPI::GPUScopeAPITypeDvx, 12, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.stream) + ": " + std::to_string(k.in));
    // Every case uses the same pid and context, so without clearing, its stage would join the
    // record of the case before and the count of one would fail.
    set.Clear();
    Convert(Data({}, {Stage(k.in, 1)}, k.stream));
    const tpRenderingStagesContext& c = OnlyContext();
    EXPECT_EQ(c.numSurfaces, 0u);
    EXPECT_EQ(c.numVulkanAPITraces, 0u);
    ASSERT_EQ(c.numStages, 1u);
    EXPECT_EQ(c.stages[0].type, k.out);
  }
  // A context with neither surfaces nor stages is no context at all.
  set.Clear();
  Convert(Data({}, {}));
  EXPECT_TRUE(set.contexts.empty());
}

TEST_F(RenderingStagesConversion, DataPacketsBecomeFlushAndBeginFlags) {
  // Five packets give four flags, in packet order. A flush passes its payload on, but 40 comes out
  // as 28, the same as a payload of 28. The packet with marker 2 adds no flag.
  Convert(Data({Surface(1, {}, {Packet(kFlush, 5), Packet(kBegin, 0), Packet(kFlush, 40), Packet(kFlush, 28),
                                Packet(2, 9)})}));
  const tpRenderingStagesSurface& r = OnlyContext().surfaces[0];
  ASSERT_EQ(r.numCmdBufferFlags, 4u);
  EXPECT_EQ(std::vector<uint32_t>(r.cmdBufferFlags, r.cmdBufferFlags + 4),
            (std::vector<uint32_t>{5, tpSurfaceCmdBufferFlagBegin, 28, 28}));
}

TEST_F(RenderingStagesConversion, FramesFollowMarkersAndEndOfFramePacketsAcrossConversions) {
  struct Case {
    const char* name;
    uint32_t mask;
    std::vector<TRV::GpuTraceSurface> surfaces;
    std::vector<bool> newFrames;
  };
  // A frame end found on one surface sets newFrame on the following surface, not on its own. With
  // mask 0 a user packet must have bit 31 set. With mask 0x3, payload 0x7 matches since 0x7 & 0x3
  // is 0x3, so surface 2 starts a frame; payload 0x1 leaves only 0x1, so surface 3 does not.
  const Case cases[] = {
      {"marker, then bit 31 ends B",
       0,
       {Surface(1, {1}), Surface(2, {}, {Packet(kUser, 0x80000000u)}), Surface(3)},
       {true, false, true}},
      {"bit 31 missing",
       0,
       {Surface(1, {}, {Packet(kUser, 0x7FFFFFFFu)}), Surface(2)},
       {false, false}},
      {"a user mask ignores markers and needs all of its bits",
       0x3,
       {Surface(1, {1}, {Packet(kUser, 0x7)}), Surface(2, {}, {Packet(kUser, 0x1)}), Surface(3)},
       {false, true, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set.Clear();
    // The carried state has to go as well as the results, or a frame end on the last surface of
    // one case would mark the first surface of the next.
    carry.clear();
    Convert(Data(k.surfaces), k.mask);
    EXPECT_EQ(NewFrames(), k.newFrames);
  }

  // The last surface of a conversion ending a frame starts one in the next conversion of the context,
  // which appends to the same record.
  set.Clear();
  carry.clear();
  Convert(Data({Surface(1), Surface(2, {}, {Packet(kUser, 0xFFFFFFFFu)})}));
  Convert(Data({Surface(3), Surface(4)}));
  EXPECT_EQ(NewFrames(), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(OnlyContext().surfaces[3].surfaceID, 4u);
}

// The records hold plain pointers to flag and stage lists owned by the set. The later conversions
// make the set grow, and the first context's pointers must still lead to the right lists.
TEST_F(RenderingStagesConversion, EachSurfaceKeepsItsOwnListsAfterFurtherConversions) {
  TRV::GpuTraceSurface a = Surface(1, {}, {Packet(kFlush, 1)});
  a.stageIndices = {0};
  TRV::GpuTraceSurface b = Surface(2, {}, {Packet(kFlush, 2), Packet(kFlush, 3)});
  b.stageIndices = {1};
  Convert(Data({a, b}, {Stage(3, 10), Stage(4, 20)}));
  // A new context id each round forces twenty new records rather than additions to the first,
  // which gives the 21 contexts counted at the end.
  for (int i = 0; i < 20; ++i) Convert(Data({a}, {Stage(3, 10)}, GPUScopeAPI::GPUScopeAPITypeTgl, 0x1000 + i));

  // The last part of the key is the surface's position in its context, counted from 0, not its
  // surfaceID: position 1 holds the surface with id 2.
  EXPECT_EQ(set.cmdBufferFlags.at(UniqueTraceDataKey{kPid, kContext, 1}), (std::vector<uint32_t>{2, 3}));
  const tpRenderingStagesContext& c = set.contexts.at(0);
  ASSERT_EQ(c.contextID, kContext);
  ASSERT_EQ(c.numSurfaces, 2u);
  EXPECT_EQ(c.surfaces[0].cmdBufferFlags[0], 1u);
  ASSERT_EQ(c.surfaces[1].numCmdBufferFlags, 2u);
  EXPECT_EQ(c.surfaces[1].cmdBufferFlags[1], 3u);
  EXPECT_EQ(c.surfaces[1].stages[0].startTime, 20u);
  EXPECT_EQ(set.contexts.size(), 21u);
}

TEST_F(RenderingStagesConversion, ContextsOfTwoProcessesWithOneIdStayApart) {
  Convert(Data({Surface(1)}));
  // Calls the conversion directly because the fixture's Convert fixes the pid. The carry-over and
  // the set are shared, so only the pid keeps the two contexts apart.
  ConvertRenderingStages(Data({Surface(2), Surface(3)}), kPid + 1, 0, carry, submits, set);
  ASSERT_EQ(set.contexts.size(), 2u);
  EXPECT_EQ(set.contexts[0].pid, kPid);
  EXPECT_EQ(set.contexts[0].numSurfaces, 1u);
  EXPECT_EQ(set.contexts[1].pid, kPid + 1);
  EXPECT_EQ(set.contexts[1].numSurfaces, 2u);
}

TEST_F(RenderingStagesConversion, QueueSubmissionsAreScrapedOnceAndFiledUnderTheirOwnContext) {
  int scrapes = 0;
  submits = [&scrapes](std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& out) {
    ++scrapes;
    TRV::VulkanAPITracePacket p;
    p.submissionID = 11;
    p.threadID = 77;
    p.startTime = 1000;
    p.endTime = 2000;
    p.queue = 0x51;
    p.commandBuffers = {0xA1, 0xA2};
    out[kContext].push_back(p);
    // The packet is reused, so the second submission keeps the first one's thread, queue and
    // times. Its empty command buffer list must come out as a null pointer.
    p.submissionID = 12;
    p.commandBuffers = {};
    out[0xE0].push_back(p);  // a device without surfaces in this data
  };
  TRV::TraceData data = Data({Surface(1)});
  // A second context with surfaces shows that the source is asked once per conversion, not once
  // per context. Together with 0xE0, which exists only through its submission, this makes three
  // contexts.
  data.contexts[0xF0].contextID = 0xF0;
  data.contexts[0xF0].surfaces = {Surface(5)};
  Convert(data);
  EXPECT_EQ(scrapes, 1);

  ASSERT_EQ(set.contexts.size(), 3u);
  // Finds each context by its id, so the test does not depend on the order in which the conversion
  // creates the records.
  for (const tpRenderingStagesContext& c : set.contexts) {
    SCOPED_TRACE(c.contextID);
    if (c.contextID == kContext) {
      ASSERT_EQ(c.numVulkanAPITraces, 1u);
      const tpVulkanAPITrace& t = c.vulkanAPITraces[0];
      EXPECT_EQ(t.submissionID, 11u);
      EXPECT_EQ(t.threadID, 77u);
      EXPECT_EQ(t.queue, 0x51u);
      EXPECT_EQ(t.startTime, 1000u);
      EXPECT_EQ(t.endTime, 2000u);
      ASSERT_EQ(t.numCommandBuffers, 2u);
      EXPECT_EQ(t.commandBuffers[1], 0xA2u);
    } else if (c.contextID == 0xE0) {
      EXPECT_EQ(c.numSurfaces, 0u);
      ASSERT_EQ(c.numVulkanAPITraces, 1u);
      EXPECT_EQ(c.vulkanAPITraces[0].submissionID, 12u);
      EXPECT_EQ(c.vulkanAPITraces[0].commandBuffers, nullptr);
    } else {
      EXPECT_EQ(c.numVulkanAPITraces, 0u);
      EXPECT_EQ(c.numSurfaces, 1u);
    }
  }
}

// A source of one submission of kContext per scrape, counting its scrapes.
SubmitSource OneSubmissionPerScrape(int& scrapes) {
  return [&scrapes](std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& out) {
    TRV::VulkanAPITracePacket p;
    // Counts before assigning, so the first scrape delivers submission 1. The counter is held by
    // reference and must outlive every call of the source.
    p.submissionID = static_cast<uint32_t>(++scrapes);
    p.contextID = kContext;
    out[kContext].push_back(p);
  };
}

// Every conversion takes the submissions, whether or not its data brought surfaces: a compute-only
// trace, or a retrieval with no GPU-scope data at all, must neither lose them to a later conversion
// nor let them pile up in the collector.
TEST_F(RenderingStagesConversion, EveryConversionTakesTheSubmissionsWithOrWithoutSurfaces) {
  struct Case {
    const char* name;
    TRV::TraceData data;
    size_t stages;
  };
  TRV::TraceData empty;
  empty.apiType = GPUScopeAPI::GPUScopeAPITypeTgl;
  // Even the case without contexts ends with one record, because the submission alone creates the
  // context it names.
  const Case cases[] = {
      {"stages only", Data({}, {Stage(11, 10)}), 1},
      {"no contexts", empty, 0},
      {"surfaces", Data({Surface(1)}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set.Clear();
    int scrapes = 0;
    // Assigned anew in each round, since the previous source refers to a counter that went out of
    // scope with its round.
    submits = OneSubmissionPerScrape(scrapes);
    Convert(c.data);
    EXPECT_EQ(scrapes, 1);
    const tpRenderingStagesContext& context = OnlyContext();
    EXPECT_EQ(context.numStages, c.stages);
    ASSERT_EQ(context.numVulkanAPITraces, 1u);
    EXPECT_EQ(context.vulkanAPITraces[0].submissionID, 1u);
  }
}

// ---- Drawcalls ------------------------------------------------------------------------------------

// The metric service double: metrics are told apart by address, their ids are in the description.
struct FakeMetric {
  uint32_t id;
};
class DescribingMetrics : public MetricService {
 public:
  // Undoes the cast made by M, so only pointers obtained from M may reach this service.
  MetricDescription Describe(const TRV::GPUGLMetric* metric) const override {
    MetricDescription d;
    d.id = reinterpret_cast<const FakeMetric*>(metric)->id;
    return d;
  }
};
// Globals keep their addresses for the whole run, and those addresses serve as the keys of
// metricValues.
FakeMetric gMetricA{101}, gMetricB{202};
TRV::GPUGLMetric* M(FakeMetric& m) { return reinterpret_cast<TRV::GPUGLMetric*>(&m); }

// Covers the indices from first up to but not including first + count: (2, 10, 10) owns drawcalls
// 10 to 19, and a count of 0 owns none.
TRV::GpuTraceSurface DrawSurface(uint64_t id, uint64_t first, uint64_t count,
                                 std::vector<DvxGpuScopeDataPacketStruct> packets = {}) {
  TRV::GpuTraceSurface s = Surface(id, {}, std::move(packets));
  for (uint64_t i = first; i < first + count; ++i) s.drawcallIndices.push_back(i);
  return s;
}

// Each drawcall's value for metric A is its own index, so a value found in a result tells which
// drawcall it came from. The count must cover the indices that the surfaces use.
TRV::TraceData DrawData(std::vector<TRV::GpuTraceSurface> surfaces, size_t drawcalls) {
  TRV::TraceData d = Data(std::move(surfaces));
  TRV::ContextData& c = d.contexts[kContext];
  c.drawcalls.resize(drawcalls);
  for (size_t i = 0; i < drawcalls; ++i) {
    c.drawcalls[i].index = i;
    c.drawcalls[i].metricValues[M(gMetricA)] = static_cast<double>(i);
  }
  return d;
}

class DrawcallConversion : public ::testing::Test {
 protected:
  void Convert(const TRV::TraceData& data, uint32_t mask = 0) {
    ConvertDrawcalls(data, kPid, mask, carry, &metrics, submits, set);
  }
  // Returns early on an empty set, because the failed size check does not stop the test and
  // indexing would be invalid.
  std::vector<size_t> FrameSizes() {
    std::vector<size_t> out;
    EXPECT_EQ(set.contexts.size(), 1u);
    if (set.contexts.empty()) return out;
    const tpDrawcallContext& c = set.contexts[0];
    for (size_t f = 0; f < c.numFrames; ++f) out.push_back(c.frames[f].numDrawcalls);
    return out;
  }

  FrameEndCarryOver carry;
  DescribingMetrics metrics;
  SubmitSource submits;
  DrawcallData set;
};

TEST_F(DrawcallConversion, EndOfFramePacketsCutTheContextsDrawcallsIntoFrames) {
  const auto end = [] { return std::vector<DvxGpuScopeDataPacketStruct>{Packet(kUser, 0x80000000u)}; };
  struct Case {
    const char* name;
    std::vector<TRV::GpuTraceSurface> surfaces;
    std::vector<size_t> frames;
  };
  // A cut falls at the first drawcall of the surface after a frame end: surface 2 ends a frame and
  // surface 3 starts at 20, so 30 drawcalls split into 20 and 10. A surface starting at drawcall 0
  // is skipped together with its end packet, hence the single frame of 30 in the third case.
  const Case cases[] = {
      {"no markers: one frame", {DrawSurface(1, 0, 10), DrawSurface(2, 10, 10), DrawSurface(3, 20, 10)}, {30}},
      {"S2 ends a frame", {DrawSurface(1, 0, 10), DrawSurface(2, 10, 10, end()), DrawSurface(3, 20, 10)}, {20, 10}},
      {"S1 starts at drawcall 0 and is passed over",
       {DrawSurface(1, 0, 10, end()), DrawSurface(2, 10, 10), DrawSurface(3, 20, 10)},
       {30}},
      {"only the surface after an end starts a frame",
       {DrawSurface(1, 0, 10), DrawSurface(2, 10, 10, end()), DrawSurface(3, 20, 5), DrawSurface(4, 25, 5)},
       {20, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set.Clear();
    carry.clear();
    Convert(DrawData(k.surfaces, 30));
    EXPECT_EQ(FrameSizes(), k.frames);
  }

  // A frame ended by the last surface of one conversion starts with the next qualifying surface.
  set.Clear();
  carry.clear();
  Convert(DrawData({DrawSurface(1, 0, 5), DrawSurface(2, 5, 5, end())}, 10));
  // Surface 3 starts at drawcall 0 and is skipped, so the carried frame end waits for surface 4,
  // which starts at 4. The second conversion thus adds frames of 4 and 6 and does not extend the
  // earlier frame of 10.
  Convert(DrawData({DrawSurface(3, 0, 4), DrawSurface(4, 4, 6)}, 10));
  EXPECT_EQ(FrameSizes(), (std::vector<size_t>{10, 4, 6}));
}

// Drawcall records have no place for submissions, but a drawcall trace takes them all the same, so
// that none waits in the collector for a later trace.
TEST_F(DrawcallConversion, TakesAndLetsGoTheSubmissions) {
  int scrapes = 0;
  submits = OneSubmissionPerScrape(scrapes);
  Convert(DrawData({DrawSurface(1, 0, 2), DrawSurface(2, 2, 2)}, 4));
  TRV::TraceData empty;
  // Data without contexts still drains the source, which makes two scrapes, and leaves the frame
  // from the first conversion as it was.
  Convert(empty);
  EXPECT_EQ(scrapes, 2);
  EXPECT_EQ(FrameSizes(), (std::vector<size_t>{4}));
}

// Either half alone is not enough: first three drawcalls without a surface, then a surface without
// drawcalls. The frame lists are checked too, so that nothing is left behind for a dropped
// context.
TEST_F(DrawcallConversion, ContextsWithoutSurfacesOrDrawcallsAreDropped) {
  Convert(DrawData({}, 3));
  Convert(DrawData({DrawSurface(1, 0, 0)}, 0));
  EXPECT_TRUE(set.contexts.empty());
  EXPECT_TRUE(set.frames.empty());
}

TEST_F(DrawcallConversion, ValuesSitAtTheirMetricsIndexAndMissingOnesAreNaN) {
  TRV::TraceData first = DrawData({DrawSurface(1, 0, 2), DrawSurface(2, 2, 1, {Packet(kUser, 0x80000000u)}),
                                   DrawSurface(3, 3, 1)},
                                  4);
  auto& drawcalls = first.contexts[kContext].drawcalls;
  // Metric B first appears at drawcall 2, after drawcalls 0 and 1 have been met without it. Their
  // arrays still need a slot at its index, filled with NaN.
  drawcalls[2].metricValues[M(gMetricB)] = 7.5;
  drawcalls[3].metricValues.clear();  // counters incomplete: no values at all
  Convert(first);

  // An id's position in this list is the index of its value in every drawcall's array: A was met
  // first and has index 0, B has index 1.
  ASSERT_EQ(set.metricIDs, (std::vector<uint32_t>{101, 202}));
  const tpDrawcallContext& c = set.contexts.at(0);
  ASSERT_EQ(c.numFrames, 2u);
  ASSERT_EQ(c.frames[0].numDrawcalls, 3u);
  const double* d0 = c.frames[0].drawcalls[0].metricValues;
  EXPECT_EQ(d0[0], 0.0);
  EXPECT_TRUE(std::isnan(d0[1])) << "drawcall 0 has no value for the metric met later";
  const double* d2 = c.frames[0].drawcalls[2].metricValues;
  EXPECT_EQ(d2[0], 2.0);
  EXPECT_EQ(d2[1], 7.5);
  // This is drawcall 3, the first of the second frame because surface 2 ended the first. It has no
  // values, yet its array still has one NaN per metric, so a reader can index it without a check.
  const double* d3 = c.frames[1].drawcalls[0].metricValues;
  EXPECT_TRUE(std::isnan(d3[0]));
  EXPECT_TRUE(std::isnan(d3[1]));
  // Frames of different drawcalls own separate arrays.
  EXPECT_NE(d0, d3);
}

}  // namespace
