// Capture-buffer intake: both report layouts decoded into context records, malformed buffers, dumps and
// the translation of the Vulkan stream's records.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "tests/collector/GPUTraceProcessorTestSupport.h"

namespace lumagrid::processor_test {
namespace {

using namespace GPUScopeAPI;

// One report carries a whole surface through the processor, and the checks follow its values into
// the surface, stage and drawcall records. At(time, value) gives a time in microseconds and a
// value of the second counter. The first counter advances 600 ticks per microsecond, which is
// where the round deltas below come from.
TEST(GPUTraceProcessorIntake, VulkanReportBecomesRecordsOfItsDevice) {
  ProcessorHarness h;
  GpuScopeSurface surface = SurfaceOf(0);
  surface.surfacePtrLo = 0x1000;
  surface.surfacePtrHi = 0x2;
  surface.bucketOrSubpass = 3;
  // Low word first, then high word: 0xAA with 0x1 becomes command buffer 0x1000000AA, and 0xBB
  // with 0x2 becomes render pass 0x2000000BB. The surface pointer joins the same way, 0x2 over
  // 0x1000.
  surface.extra = {0xAA, 0x1, 0xBB, 0x2};
  auto chunk = TglChunk(17);
  chunk.Surface(surface)
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(10, 100))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, At(11, 110))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, At(15, 150))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, At(20, 170));
  ASSERT_TRUE(h.RunTgl({chunk}, {0xD0, 0xCB, 42, 1}));

  EXPECT_EQ(h.out.apiType, GPUScopeAPITypeTgl);
  ASSERT_EQ(h.out.contexts.size(), 1u);
  const TRV::ContextData& c = h.Context(0xD0);
  EXPECT_EQ(c.contextID, 0xD0u);
  // A counter is packed with its group in the low 32 bits and its countable in the high 32, so (5,
  // 1) becomes 5 | 1 << 32 and (0, 0) becomes 0.
  EXPECT_EQ(c.counters, (std::vector<uint64_t>{0, 5 | (uint64_t{1} << 32)}));
  ASSERT_EQ(c.headers.size(), 1u);
  EXPECT_EQ(c.headers[0].version, 17u);
  EXPECT_EQ(c.headers[0].scopeMode, 1u);

  ASSERT_EQ(c.surfaces.size(), 1u);
  const TRV::GpuTraceSurface& s = c.surfaces[0];
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 32u);
  EXPECT_EQ(s.colorBPP, 32u);
  EXPECT_EQ(s.submissionID, 42u);
  EXPECT_EQ(s.surfaceID, 0x200001000u);
  EXPECT_EQ(s.bucketId, 3u);
  EXPECT_EQ(s.commandBuffer, 0x1000000AAu);
  EXPECT_EQ(s.renderPass, 0x2000000BBu);
  EXPECT_EQ(s.startTime, 10u);
  EXPECT_EQ(s.endTime, 20u);
  // Records refer to one another by position in the context's vectors, not by pointer or id.
  EXPECT_EQ(s.stageIndices, (std::vector<uint64_t>{0}));
  EXPECT_EQ(s.binIndices, (std::vector<uint64_t>{0}));

  ASSERT_EQ(c.stages.size(), 1u);
  const TRV::GpuTraceStage& st = c.stages[0];
  EXPECT_EQ(st.type, TglGpuScopeStageRender);
  EXPECT_EQ(st.submissionID, 42u);
  // The stage takes its command buffer from the report (0xCB), while the surface took its own from
  // the words in the chunk, so the two differ within one report.
  EXPECT_EQ(st.commandBuffer, 0xCBu);
  EXPECT_EQ(st.startTime, 10u);
  EXPECT_EQ(st.endTime, 20u);
  // Ten microseconds at 600 ticks make 6000, and the second counter went from 100 to 170.
  EXPECT_EQ(st.counterDeltas, (std::vector<uint64_t>{6000, 70}));
  EXPECT_EQ(st.binnedDrawcallIndices, (std::vector<uint64_t>{0}));
  EXPECT_EQ(st.metricValues.at(kDeltaMetric), 70.0);
  EXPECT_EQ(st.metricValues.at(kNanMetric), 0.0);

  ASSERT_EQ(c.binnedDrawcalls.size(), 1u);
  // The drawcall runs from the begin marker at 11 to the draw at 15, not from the stage header at
  // 10: 4 * 600 = 2400 and 150 - 110 = 40.
  EXPECT_EQ(c.binnedDrawcalls[0].counterDeltas, (std::vector<uint64_t>{2400, 40}));
  EXPECT_EQ(c.binnedDrawcalls[0].drawId, 0xFFFFFFFFu);
  ASSERT_EQ(c.drawcalls.size(), 1u);
  EXPECT_EQ(c.drawcalls[0].counterSums, (std::vector<uint64_t>{2400, 40}));
  EXPECT_EQ(c.drawcalls[0].binnedDrawcallIndices, (std::vector<uint64_t>{0}));
  EXPECT_EQ(s.drawcallIndices, (std::vector<uint64_t>{0}));

  // The metric service is asked for GPU-scope metrics over one second, with groups in the low half.
  EXPECT_EQ(h.metrics.lastCaptureType, 2u);
  EXPECT_EQ(h.metrics.lastPeriod, 1000000u);
  ASSERT_EQ(h.metrics.lastCounters.size(), 2u);
  EXPECT_EQ(h.metrics.lastCounters[1].group, 5u);
  EXPECT_EQ(h.metrics.lastCounters[1].countable, 1u);
}

// The GL ES run is given a context id but no submission or command buffer. The records get fixed
// values instead, and the submission differs by record: 0 on the surface, 0xFFFFFFFF on the stage.
TEST(GPUTraceProcessorIntake, GlesReportKeepsMarkersProgramsAndItsContext) {
  ProcessorHarness h;
  auto chunk = DvxChunk(15);
  chunk.Marker(DvxGpuScopeMarkerNewFrame)
      .Program({0x40, 1, 2, 3, 4, 5, 6})
      .Surface(SurfaceOf(0))
      .Stage(DvxGpuScopeStageRender, DvxGpuScopeEventHeader, At(5, 0))
      .Stage(DvxGpuScopeStageRender, DvxGpuScopeEventFooter, At(9, 8));
  ASSERT_TRUE(h.RunDvx({chunk}, 0x77));

  EXPECT_EQ(h.out.apiType, GPUScopeAPITypeDvx);
  const TRV::ContextData& c = h.Context(0x77);
  ASSERT_EQ(c.programs.size(), 1u);
  EXPECT_EQ(c.programs[0].programPtr, 0x40u);
  EXPECT_EQ(c.programs[0].compute, 6u);
  ASSERT_EQ(c.surfaces.size(), 1u);
  // The new-frame marker came before the surface packet, so it waits and is recorded on the
  // surface that follows.
  EXPECT_EQ(c.surfaces[0].markers, (std::vector<uint32_t>{1}));
  EXPECT_EQ(c.surfaces[0].submissionID, 0u);
  ASSERT_EQ(c.stages.size(), 1u);
  EXPECT_EQ(c.stages[0].submissionID, 0xFFFFFFFFu);
  EXPECT_EQ(c.stages[0].commandBuffer, 0u);
  EXPECT_EQ(c.stages[0].counterDeltas, (std::vector<uint64_t>{2400, 8}));
}

TEST(GPUTraceProcessorIntake, ReportsOfOneDeviceShareAContextAndContinueItsIndices) {
  ProcessorHarness h;
  auto first = TglChunk();
  first.Surface(SurfaceOf(0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(1, 0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, At(2, 1));
  GpuScopeChunkWriter second(GpuScopeStreamKind::Tgl, 17);
  // This report lists three counters, so its packets give raw values instead of At(): 600 ticks
  // are 1 microsecond, 1200 are 2 and 1800 are 3.
  second.Header({{0, 0}, {5, 1}, {6, 2}})
      .Surface(SurfaceOf(0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, {600, 0, 0})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, {600, 0, 0})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, {1200, 1, 1})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, {1800, 2, 2});
  ASSERT_TRUE(h.RunTgl({first, second}));
  // A further call adds to the output of the first instead of starting over, which brings the
  // context to three surfaces and three stages.
  ASSERT_TRUE(h.RunTgl({first}));

  ASSERT_EQ(h.out.contexts.size(), 1u);
  const TRV::ContextData& c = h.Context(0xD0);
  EXPECT_EQ(c.counters.size(), 2u) << "the counters of the first committed report stay";
  ASSERT_EQ(c.surfaces.size(), 3u);
  ASSERT_EQ(c.stages.size(), 3u);
  EXPECT_EQ(c.headers.size(), 3u);
  // Indices count over the whole context. If a report started again at 0, its surface would point
  // at the stage and bin of the first report.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.surfaces[i].index, i);
    EXPECT_EQ(c.stages[i].index, i);
    EXPECT_EQ(c.surfaces[i].stageIndices, (std::vector<uint64_t>{i}));
    EXPECT_EQ(c.surfaces[i].binIndices, (std::vector<uint64_t>{i}));
    EXPECT_EQ(c.bins[i].stageIndices, (std::vector<uint64_t>{i}));
  }
  EXPECT_EQ(c.stages[1].binnedDrawcallIndices, (std::vector<uint64_t>{0}));
  // A stage has one delta per counter of its own report, three here, although the context's
  // counter list stays at two. Code that walks the deltas must not take their number from that
  // list.
  EXPECT_EQ(c.stages[1].counterDeltas.size(), 3u);
  EXPECT_EQ(c.drawcalls.at(0).binnedDrawcallIndices, (std::vector<uint64_t>{0}));
}

// ---- Malformed and edge-shaped buffers -------------------------------------------------------------

std::vector<uint8_t> GoodTglToken() {
  // Yields exactly one surface and one stage in context 0xD0; the expected counts in the table
  // below rest on that.
  auto chunk = TglChunk();
  chunk.Surface(SurfaceOf(0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(1, 0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, At(2, 1));
  return lumagrid::testing::MakeVkReportToken(chunk.Bytes(), {0xD0, 0, 7, 1});
}

std::vector<uint8_t> GoodGlesToken() {
  auto chunk = DvxChunk();
  chunk.Surface(SurfaceOf(0))
      .Stage(DvxGpuScopeStageRender, DvxGpuScopeEventHeader, At(1, 0))
      .Stage(DvxGpuScopeStageRender, DvxGpuScopeEventFooter, At(2, 1));
  return lumagrid::testing::MakeGlesReportToken(chunk.Bytes(), 0xC0);
}

// Copies the bytes because a byte buffer promises no alignment for a direct 32-bit write. Nothing
// checks the range, so the caller must keep at + 4 within the buffer.
void Poke32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// The offsets below count from the start of a token, where the stream header comes before the
// payload struct. With offsetof they follow the struct if its layout changes.
constexpr size_t kTokenHead = sizeof(TSTREAMHeader);
constexpr size_t kVkDataOffset = kTokenHead + offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, dataOffset);
constexpr size_t kVkDataSize = kTokenHead + offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, dataSize);
constexpr size_t kGlesDataSize = kTokenHead + offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportGLES, dataSize);

struct BufferCase {
  const char* name;
  GPUScopeAPIType type;
  // The tokens after the capture header; the buffer is cut to `cut` bytes when that is set.
  std::vector<std::vector<uint8_t>> tokens;
  // SIZE_MAX means uncut. Other values must be below the buffer's length, as resize() would
  // otherwise pad with zeros instead of cutting.
  size_t cut;
  bool accepted;
  size_t contexts;      // contexts in the output
  size_t stages;        // stages of all contexts together
  bool apiTypeWritten;  // whether out.apiType was touched
};

std::vector<uint8_t> WithWord(std::vector<uint8_t> token, size_t at, uint32_t value) {
  Poke32(token, at, value);
  return token;
}

// The context id 0xE0 belongs to no other token here, so the test can tell whether a report
// without data created a context.
std::vector<uint8_t> EmptyVkReport() {
  return lumagrid::testing::MakeVkReportToken({}, {0xE0, 0, 1, 1});
}

// A buffer shorter than the 16-byte capture header or of an unknown kind is refused; damage
// further in costs the report but still returns true. Cuts add up sizes: 16 for the capture
// header, 12 for the token header, 48 for the Vulkan head, so 16 + 12 + 40 ends 8 bytes short of a
// full head. The oversized Vulkan values would wrap in 32-bit sums: 0xFFFFFFF0 + 48 is 32. A good
// token comes first in those rows to show that its records stay.
const BufferCase kBufferCases[] = {
    {"Empty", GPUScopeAPITypeTgl, {}, 0, false, 0, 0, false},
    {"ShorterThanItsHeader", GPUScopeAPITypeTgl, {}, 15, false, 0, 0, false},
    {"HeaderOnly", GPUScopeAPITypeTgl, {}, SIZE_MAX, true, 0, 0, true},
    {"UnknownStreamKind", static_cast<GPUScopeAPIType>(3), {GoodTglToken()}, SIZE_MAX, false, 0, 0, true},
    {"TokenHeaderCut", GPUScopeAPITypeTgl, {GoodTglToken()}, 16 + 5, true, 0, 0, true},
    {"VulkanHeadCut", GPUScopeAPITypeTgl, {GoodTglToken()}, 16 + 12 + 40, true, 0, 0, true},
    {"VulkanDataCut", GPUScopeAPITypeTgl, {GoodTglToken()}, 16 + 12 + 48 + 8, true, 0, 0, true},
    {"GlesHeadCut", GPUScopeAPITypeDvx, {GoodGlesToken()}, 16 + 12 + 20, true, 0, 0, true},
    {"VulkanDataSizePastTheEnd", GPUScopeAPITypeTgl,
     {GoodTglToken(), WithWord(GoodTglToken(), kVkDataSize, 0xFFFFFFF0u)}, SIZE_MAX, true, 1, 1, true},
    {"VulkanDataOffsetPastTheEnd", GPUScopeAPITypeTgl,
     {GoodTglToken(), WithWord(GoodTglToken(), kVkDataOffset, 0xFFFFFFFFu)}, SIZE_MAX, true, 1, 1, true},
    {"GlesDataSizePastTheEnd", GPUScopeAPITypeDvx,
     {GoodGlesToken(), WithWord(GoodGlesToken(), kGlesDataSize, 0x7FFFFFFFu)}, SIZE_MAX, true, 1, 1, true},
    {"EmptyVulkanReportIsSkipped", GPUScopeAPITypeTgl, {EmptyVkReport(), GoodTglToken()}, SIZE_MAX, true, 1, 1, true},
    {"TwoGoodGlesReports", GPUScopeAPITypeDvx, {GoodGlesToken(), GoodGlesToken()}, SIZE_MAX, true, 1, 2, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BufferCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class GPUTraceProcessorBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(GPUTraceProcessorBuffers, ReadOnlyInsideTheBuffer) {
  const BufferCase& c = GetParam();
  CaptureBufferWriter writer(1234, c.type == GPUScopeAPITypeTgl, 0);
  for (const auto& token : c.tokens) writer.Append(token);
  std::vector<uint8_t> bytes = writer.Bytes();
  if (c.cut != SIZE_MAX) bytes.resize(c.cut);

  ProcessorHarness h;
  // The value 99 marks the field as untouched. For the unknown stream kind it must change even
  // though the call returns false.
  h.out.apiType = static_cast<GPUScopeAPIType>(99);
  EXPECT_EQ(h.Run(bytes, c.type), c.accepted);
  EXPECT_EQ(h.out.apiType != static_cast<GPUScopeAPIType>(99), c.apiTypeWritten);
  EXPECT_EQ(h.out.contexts.size(), c.contexts);
  size_t stages = 0;
  for (const auto& entry : h.out.contexts) stages += entry.second.stages.size();
  EXPECT_EQ(stages, c.stages);
  EXPECT_EQ(h.out.contexts.count(0xE0), 0u) << "an empty report makes no context";
}

// The length of 64 would pass a size check, so the null pointer itself has to get the call
// refused. A plain test can share the suite name because the parameterised suite is registered
// with the prefix "Table/".
TEST(GPUTraceProcessorBuffers, NullDataIsRefused) {
  FakeMetricCalculator metrics;
  TRV::GPUTraceProcessor processor(metrics, "", CoreOptions());
  TRV::TraceData out;
  EXPECT_FALSE(processor.ProcessData({}, GPUScopeAPITypeTgl, nullptr, 64, out));
}

INSTANTIATE_TEST_SUITE_P(Table, GPUTraceProcessorBuffers, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GPUTraceProcessorIntake, FailedChunkIsLoggedAndLeavesAnEmptyContext) {
  ProcessorHarness h;
  auto bad = TglChunk();
  // The End() packet makes the parse fail after a surface and a stage header were already read.
  bad.Surface(SurfaceOf(0)).Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(1, 0)).End();
  ASSERT_TRUE(h.RunTgl({bad, bad}));
  const TRV::ContextData& c = h.Context(0xD0);
  // Records of a chunk reach the context together or not at all, so the surface read before the
  // failure is dropped too. The context remains, and the second chunk is still tried.
  EXPECT_TRUE(c.surfaces.empty());
  EXPECT_TRUE(c.stages.empty());
  EXPECT_TRUE(c.headers.empty());
  // Offsets point at a chunk's data within the whole buffer. The first is 16 + 12 + 48 = 76; the
  // second lies one chunk, a token header and a Vulkan head further on.
  const size_t secondChunk = 16 + 12 + 48 + bad.Bytes().size() + 12 + 48;
  EXPECT_TRUE(h.log->Has("GPUTraceProcessor: Failed to parse SCOPE buffer at offset 76")) << h.log->lines.size();
  EXPECT_TRUE(h.log->Has("GPUTraceProcessor: Failed to parse SCOPE buffer at offset " + std::to_string(secondChunk)));
}

// ---- Dumps -----------------------------------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    // mkdtemp() rewrites the trailing X's in place, so this must be a writable array and not a
    // string literal. If it fails, the path is empty and Files() finds nothing.
    char pattern[] = "/tmp/lumagrid_processor_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made != nullptr ? made : "";
  }
  ~TempDir() {
    // rmdir() refuses a directory that still has entries, so the files go first.
    for (const std::string& name : Files()) std::remove((path + "/" + name).c_str());
    rmdir(path.c_str());
  }
  // readdir() promises no order, so a sorted set lets the tests compare whole listings. Skipping
  // names with a leading dot also drops the "." and ".." entries.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.insert(entry->d_name);
      }
      closedir(dir);
    }
    return names;
  }
  std::string path;
};

std::string Number(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The dump number a processor's call used, read from the one full dump it wrote.
int DumpNumberOf(const std::set<std::string>& files) {
  for (const std::string& name : files) {
    int pid = 0, number = 0;
    // %d reads leading zeros as decimal, so 01234_fullscopeapidump_007.bin gives 7. Names of chunk
    // dumps stop matching after the first number, count one conversion and are passed over.
    if (std::sscanf(name.c_str(), "%d_fullscopeapidump_%d.bin", &pid, &number) == 2) return number;
  }
  return -1;
}

TEST(GPUTraceProcessorDumps, UnprocessedGlesBufferDumpsItselfAndEveryChunk) {
  // Declared before the harness and so destroyed after it: the directory outlives the processor
  // that writes there.
  TempDir dir;
  ProcessorHarness h({false, true, true, true, true, dir.path});
  ASSERT_TRUE(h.RunDvx({DvxChunk().Surface(SurfaceOf(0)), DvxChunk(), DvxChunk()}));

  const std::set<std::string> files = dir.Files();
  const int n = DumpNumberOf(files);
  // The number runs on across processors and so depends on what ran before, which is why it is
  // read back and not fixed. Without a full dump it is -1 and the test stops here.
  ASSERT_GT(n, 0);
  std::set<std::string> expected = {"01234_fullscopeapidump_" + Number("%03d", n) + ".bin"};
  for (int chunk = 1; chunk <= 3; ++chunk) {
    const std::string stem = "01234_scopeapidump_" + Number("%03d", n) + "_" + Number("%03d", chunk);
    expected.insert(stem + ".bin");
    expected.insert(stem + ".csv");
  }
  EXPECT_EQ(files, expected);
  // Parsing went on as usual.
  EXPECT_EQ(h.Context(0xC0).surfaces.size(), 1u);
}

TEST(GPUTraceProcessorDumps, VulkanPathDumpsOnlyWhatFailsAndProcessorsNumberApart) {
  TempDir dir;
  ProcessorHarness good({false, true, true, true, true, dir.path});
  ASSERT_TRUE(good.RunTgl({TglChunk().Surface(SurfaceOf(0))}));
  // The options are those of the GL ES test above, yet a Vulkan report that parses leaves no file.
  EXPECT_TRUE(dir.Files().empty());

  ProcessorHarness bad({true, true, true, true, true, dir.path});
  ASSERT_TRUE(bad.RunTgl({TglChunk().Surface(SurfaceOf(0)).End()}));
  const std::set<std::string> files = dir.Files();
  const int n = DumpNumberOf(files);
  ASSERT_GT(n, 0);
  const std::string num = Number("%03d", n);
  // The failed chunk's bytes are numbered from 000, where the GL ES chunk dumps start at 001, and
  // the text file carries the call's number alone.
  EXPECT_EQ(files, (std::set<std::string>{"01234_fullscopeapidump_" + num + ".bin",
                                          "01234_scopeapidump-badchunk_" + num + "_000.bin",
                                          "01234_scopeapidump_" + num + ".csv"}));

  // Another processor's call takes the next number.
  TempDir other;
  // A directory of its own keeps the earlier dumps out of the listing, so DumpNumberOf() cannot
  // find n again.
  ProcessorHarness third({false, true, false, true, true, other.path});
  ASSERT_TRUE(third.RunDvx({DvxChunk()}));
  EXPECT_EQ(DumpNumberOf(other.Files()), n + 1);
}

// ---- Translation of the Vulkan stream ---------------------------------------------------------------

struct DrawtypeCase {
  uint32_t tgl;
  uint32_t dvx;  // the binned drawcall's drawtype; 0 when none is made
  // The text after the common prefix. Null leaves the log unchecked; it does not demand silence.
  const char* log;
};

void PrintTo(const DrawtypeCase& c, std::ostream* os) { *os << "drawtype " << c.tgl; }

class GPUTraceProcessorTglDrawtypes : public ::testing::TestWithParam<DrawtypeCase> {};

TEST_P(GPUTraceProcessorTglDrawtypes, ReachTheirGlesCodes) {
  const DrawtypeCase& c = GetParam();
  ProcessorHarness h;
  auto chunk = TglChunk();
  // The begin marker gives the drawcall its start. Without it the packet would be skipped whatever
  // its drawtype, and the mapping would go untested.
  chunk.Surface(SurfaceOf(0))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, At(1, 0))
      .Drawcall(TglGpuScopeStageRender, c.tgl, At(2, 1));
  ASSERT_TRUE(h.RunTgl({chunk}));
  const TRV::ContextData& ctx = h.Context(0xD0);
  if (c.dvx == 0) {
    EXPECT_TRUE(ctx.binnedDrawcalls.empty());
  } else {
    ASSERT_EQ(ctx.binnedDrawcalls.size(), 1u);
    EXPECT_EQ(ctx.binnedDrawcalls[0].drawtype, c.dvx);
  }
  if (c.log != nullptr) {
    EXPECT_TRUE(h.log->Has(std::string("GPUTraceProcessor: ") + c.log));
  }
}

// Codes 1 and 2 keep their value and 5 to 8 move up by one. Code 4 is skipped as a blit, and 9
// moves to 10, which is refused; the log therefore names 10 and not the 9 of the stream.
INSTANTIATE_TEST_SUITE_P(Table, GPUTraceProcessorTglDrawtypes,
                         ::testing::Values(DrawtypeCase{1, 1, nullptr}, DrawtypeCase{2, 2, nullptr},
                                           DrawtypeCase{4, 0, "Skipping drawcall: DvxGpuScopeDrawtypeBlit"},
                                           DrawtypeCase{5, 6, nullptr}, DrawtypeCase{6, 7, nullptr},
                                           DrawtypeCase{7, 8, nullptr}, DrawtypeCase{8, 9, nullptr},
                                           DrawtypeCase{9, 0, "Invalid DvxGpuScopeDrawtype value: 10"}),
                         [](const auto& info) { return "Tgl" + std::to_string(info.param.tgl); });

TEST(GPUTraceProcessorIntake, VulkanDataPacketsCarryTheirMarkersRenumbered) {
  ProcessorHarness h;
  auto chunk = TglChunk();
  // A data packet with an empty payload is treated as a plain marker, while one with a payload is
  // kept as a data packet. Both kinds can arrive before their surface.
  chunk.Data(TglGpuScopeMarkerNewFrame, {})
      .Data(TglGpuScopeMarkerTimeStampIB1, {61})
      .Surface(SurfaceOf(2, 2))
      .Data(TglGpuScopeMarkerCmdFlush, {31})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(1, 0))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, At(2, 1))
      .Data(TglGpuScopeMarkerNewBin, {})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, At(3, 1))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, At(3, 1))
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, At(4, 2))
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, At(5, 3));
  ASSERT_TRUE(h.RunTgl({chunk}));
  const TRV::ContextData& c = h.Context(0xD0);
  ASSERT_EQ(c.surfaces.size(), 1u);
  const TRV::GpuTraceSurface& s = c.surfaces[0];
  // The new-bin marker is missing here because it acts as a bin boundary and is not recorded on
  // the surface.
  EXPECT_EQ(s.markers, (std::vector<uint32_t>{DvxGpuScopeMarkerNewFrame}));
  ASSERT_EQ(s.dataPackets.size(), 2u);
  EXPECT_EQ(s.dataPackets[0].marker, DvxGpuScopeMarkerTimeStampIB1);
  EXPECT_EQ(s.dataPackets[0].payload[0], 61u);
  EXPECT_EQ(s.dataPackets[1].marker, DvxGpuScopeMarkerCmdFlush);
  EXPECT_EQ(s.dataPackets[1].payload[0], 31u);
  // The new-bin marker closed the first bin; the one with a drawcall ended with the surface.
  ASSERT_EQ(c.bins.size(), 1u) << "a bin without drawcalls is not stored at a bin boundary";
  EXPECT_EQ(s.binIndices, (std::vector<uint64_t>{0}));
  // Stage 0 of the dropped bin is still recorded in the context, so bin 0 holds stage 1.
  EXPECT_EQ(c.bins[0].stageIndices, (std::vector<uint64_t>{1}));
}

}  // namespace
}  // namespace lumagrid::processor_test
