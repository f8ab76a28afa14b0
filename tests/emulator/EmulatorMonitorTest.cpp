// The emulator alone on the real loader and lavapipe: the driver functions it hands out through
// "trvGetProcAddressVLMR", driven directly on small recorded command buffers, and the chunks it returns
// decoded by the collector's own parser.
#include <dlfcn.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "collector/GPUTimestampCorrelation.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "tests/emulator/ChunkRecords.h"
#include "tests/emulator/EmulatorFixture.h"
#include "tests/emulator/MiniScene.h"

namespace lumagrid::emulator::test {
namespace {

constexpr uint32_t kTimeSync = 4;  // the Vulkan-layer stream's time-synchronisation marker

// ---- Which ids answer -------------------------------------------------------------------------------

struct IdsCase {
  // Goes into LUMAGRID_EMULATOR_IDS through Start, before the instance is created.
  const char* setting;
  std::set<uint32_t> answered;
};

class DriverIdsTest : public EmulatorTest, public ::testing::WithParamInterface<IdsCase> {};

// Probes the whole range 0 to 255, so an id answered beyond the set fails just as a missing one
// does. With "none" the lookup function itself must still exist, because Start asserts it, but it
// has to return null for each id.
TEST_P(DriverIdsTest, AnswersExactlyTheIdsOfTheSetting) {
  Start(GetParam().setting);
  for (uint32_t id = 0; id < 256; ++id) {
    EXPECT_EQ(gpa_(id) != nullptr, GetParam().answered.count(id) == 1) << "id " << id;
  }
}

// Being answered does not make an id callable: 48 is in this set, and the FetchedOnlyIdCalled case
// below expects a violation when it is called.
const std::set<uint32_t> kScopeIds = {1, 48, 49, 80, 81, 82, 83, 84, 85, 86, 87, 88};
// Works on a copy, so kScopeIds stays as the "scope" case needs it; 66 is the one id that the
// clock adds.
std::set<uint32_t> WithClock() {
  auto ids = kScopeIds;
  ids.insert(66);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Settings, DriverIdsTest,
                         ::testing::Values(IdsCase{"none", {}}, IdsCase{"scope", kScopeIds},
                                           IdsCase{"scope+clock", WithClock()},
                                           IdsCase{"bogus", WithClock()}),  // falls back to the default
                         [](const ::testing::TestParamInfo<IdsCase>& info) {
                           std::string name = info.param.setting;
                           // gtest accepts only letters, digits and underscores here, so
                           // "scope+clock" becomes "scope_clock". The cast matters because isalnum
                           // is undefined for negative char values.
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---- Chunks of a command-buffer monitor ---------------------------------------------------------------

struct ChunkCase {
  // Must not be null: it is handed to Start as the stream version and then parsed with atoi to
  // check the header.
  const char* version;
  uint32_t mode;
  const char* sequence;  // stage (S stage/event), drawcall (D stage/drawtype) and surface (F) records
  // Counted in 32-bit words, two to a handle: 4 means both handles, 2 the command buffer alone, 0
  // neither.
  uint32_t extraWords;   // command buffer and render pass handles the version carries
  bool pass2 = false;    // recorded with the Vulkan 1.2 render-pass commands
};

class CommandBufferChunkTest : public EmulatorTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(CommandBufferChunkTest, DescribesTheRecordedWorkOnTheDevicesClock) {
  const ChunkCase& c = GetParam();
  // Start comes first because it fills the driver function pointers that Configure, NewMonitor and
  // RecordMonitored call through.
  Start("scope+clock", c.version);
  Configure(c.mode);
  TglGpuScopeMonitor m = NewMonitor();
  VkCommandBuffer cb = RecordMonitored(m, 3, c.pass2);
  // Taken after recording and just before the submission, so the window checked below covers the
  // execution and not the recording.
  uint64_t before = RealtimeMicros();
  SubmitAndWait(cb, scene_.CreateFence());
  uint64_t after = RealtimeMicros();

  ChunkRecords r = ChunkRecords::Parse(Read(m));
  ASSERT_TRUE(r.parsed) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.header.version, static_cast<uint32_t>(std::atoi(c.version)));
  // The groups that Configure passes, in the same order. This order is why values[0] of a packet
  // belongs to group 0 and values[1] to group 27 in the loop below.
  EXPECT_EQ(r.header.counters, (std::vector<uint64_t>{0, 27}));
  EXPECT_EQ(r.Sequence(), c.sequence);

  ASSERT_EQ(r.surfaces.size(), 1u);
  const auto& s = r.surfaces[0];
  EXPECT_EQ(s.width, kSceneWidth);
  EXPECT_EQ(s.height, kSceneHeight);
  EXPECT_EQ(s.RT, 1u);
  EXPECT_EQ(s.MSAA, 0u);
  EXPECT_EQ(s.color, 32u);
  EXPECT_EQ(s.depth, 32u);
  EXPECT_EQ(s.stencil, 0u);
  // Both halves are widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  EXPECT_EQ(uint64_t(s.surfacePtrLo) | uint64_t(s.surfacePtrHi) << 32, reinterpret_cast<uint64_t>(scene_.framebuffer));
  uint64_t handles[2] = {reinterpret_cast<uint64_t>(cb), reinterpret_cast<uint64_t>(scene_.renderPass)};
  for (uint32_t i = 0; i < 4; ++i) {
    // i / 2 picks the handle and i % 2 its half, low word first: i = 3 gives handles[1] >> 32, the
    // high word of the render pass. Words beyond extraWords must read 0, so with version 14 words
    // 2 and 3 are zero.
    uint32_t expected = i < c.extraWords ? static_cast<uint32_t>(handles[i / 2] >> (32 * (i % 2))) : 0;
    EXPECT_EQ(s.extra[i], expected) << "extra word " << i;
  }

  // The time-sync packet ties the (27, 0) clock to the time of day; converted as the trace processor
  // converts them, every packet falls inside the submission, in order.
  ASSERT_EQ(r.data.size(), 1u);
  ASSERT_EQ(r.data[0].marker, kTimeSync);
  TRV::GPUTimestampCorrelation correlation(0);
  correlation.SetClockType(TRV::GPUTimestampCorrelation::CLOCK_TYPE_19_2);
  // Has to be stored before GetShiftedTS is called, since the marker is what links device ticks to
  // the time of day.
  correlation.StoreTimeMarker(&r.data[0], GPUScopeAPI::DvxGpuScopeMarkerTimeSync);
  constexpr int64_t kSlackMicros = 2000;  // calibration deviation and clock reads around the calls
  uint64_t first = 0, previous = 0;
  for (const auto& p : r.packets) {
    // Surface and data packets are stored with no values and would fail the size check that
    // follows.
    if (p.kind != 'S' && p.kind != 'D') continue;
    ASSERT_EQ(p.values.size(), 2u);
    uint64_t ticks = p.values[1];
    // Equal ticks are allowed between neighbouring records; that time passes at all is checked
    // once, after the loop.
    EXPECT_GE(ticks, previous);
    if (!first) first = ticks;
    previous = ticks;
    // The ratio is 31.25, so 1920 ticks in values[1] call for about 60000 in values[0]. The
    // tolerance of 1200 counts equals 38.4 ticks of the slower clock.
    EXPECT_NEAR(double(p.values[0]), double(ticks) * 600.0 / 19.2, 600.0 * 2);  // one clock, two rates
    int64_t micros = correlation.GetShiftedTS(ticks);
    EXPECT_GE(micros, int64_t(before) - kSlackMicros);
    EXPECT_LE(micros, int64_t(after) + kSlackMicros);
  }
  // Also fails when the loop saw no stage or drawcall record, because both values are then still
  // 0.
  EXPECT_LT(first, previous) << "the work took time on the device";
  EXPECT_TRUE(Read(m).empty()) << "the data is handed out once";
}

// The two modes share one skeleton: dropping the D records from a drawcall sequence leaves exactly
// the render-stage sequence. Versions 17 and 8 expect the same drawcall records and differ in the
// handle words alone, and the Vulkan 1.2 pass commands must give the same stages as the older
// ones.
INSTANTIATE_TEST_SUITE_P(
    Versions, CommandBufferChunkTest,
    ::testing::Values(
        ChunkCase{"17", TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS,
                  "F S3/1 D3/3 D3/1 D3/1 D3/8 D3/2 S3/2 S3/1 D3/3 D3/1 S3/2 S5/1 S5/2", 4},
        ChunkCase{"14", TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES, "F S3/1 S3/2 S3/1 S3/2 S5/1 S5/2", 2},
        ChunkCase{"17", TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES, "F S3/1 S3/2 S3/1 S3/2 S5/1 S5/2", 4, true},
        ChunkCase{"8", TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS,
                  "F S3/1 D3/3 D3/1 D3/1 D3/8 D3/2 S3/2 S3/1 D3/3 D3/1 S3/2 S5/1 S5/2", 0}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) {
      // gtest needs unique names and version 17 occurs twice, so the mode and the pass2 flag are
      // part of the name, as in "v17_stages_pass2".
      return std::string("v") + info.param.version +
             (info.param.mode == TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS ? "_drawcalls" : "_stages") +
             (info.param.pass2 ? "_pass2" : "");
    });

// Start leaves abort on violation switched on, so the end and begin on an already executable
// buffer must also pass the contract checks. The same second end during recording is a violation,
// as EndedTwiceWhileRecording shows.
TEST_F(EmulatorTest, RearmedMonitorMeasuresAResubmissionWithoutRerecording) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  TglGpuScopeMonitor m = NewMonitor();
  VkCommandBuffer cb = RecordMonitored(m);
  VkFence fence = scene_.CreateFence();
  SubmitAndWait(cb, fence);
  ChunkRecords first = ChunkRecords::Parse(Read(m));
  // As the layer does after a read: end and begin the monitor again on the executable buffer.
  endCmd_(cb, m);
  beginCmd_(cb, m);
  // The fence is still signalled from the first run, and Vulkan requires an unsignalled one for a
  // submission.
  vkResetFences(scene_.device, 1, &fence);
  SubmitAndWait(cb, fence);
  ChunkRecords second = ChunkRecords::Parse(Read(m));
  ASSERT_TRUE(first.parsed && second.parsed);
  // back() below needs at least one packet, and values[1] needs that last packet to be a stage or
  // drawcall record, since the other kinds carry no values.
  ASSERT_FALSE(first.packets.empty());
  ASSERT_EQ(second.Sequence(), first.Sequence());
  // A later last tick shows that the second chunk holds new timestamps and not those of the first
  // run again.
  EXPECT_GT(second.packets.back().values[1], first.packets.back().values[1]);
}

TEST_F(EmulatorTest, DataIsNotReadyWhileTheGpuIsHeldUp) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  VkEventCreateInfo ei{};
  ei.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateEvent(scene_.device, &ei, nullptr, &event), VK_SUCCESS);
  TglGpuScopeMonitor m = NewMonitor();
  VkCommandBuffer cb = scene_.Allocate();
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cb, &begin);
  beginCmd_(cb, m);
  // Recorded inside the monitor but ahead of the pass, so the measured work cannot start until the
  // host sets the event. The host stage is the source stage Vulkan asks for when vkSetEvent does
  // the signalling.
  vkCmdWaitEvents(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                  nullptr, 0, nullptr);
  scene_.RecordPass(cb, 1);
  endCmd_(cb, m);
  vkEndCommandBuffer(cb);
  VkFence fence = scene_.CreateFence();
  ASSERT_EQ(scene_.Submit(cb, fence), VK_SUCCESS);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  size_t size = 1;
  getData_(m, &size, nullptr);
  EXPECT_EQ(size, 0u);
  // Must come before the fence wait, which would otherwise run into its ten-second timeout.
  vkSetEvent(scene_.device, event);
  ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  getData_(m, &size, nullptr);
  EXPECT_GT(size, 0u);
  Read(m);
  // The fence has signalled by now, so the submission no longer uses the event.
  vkDestroyEvent(scene_.device, event, nullptr);
}

// ---- Buffers recorded for simultaneous use ----------------------------------------------------------------

// A surface's render stages, from the first header after its surface record to the last footer, as
// time of day.
struct SurfaceSpan {
  int64_t startMicros = 0, endMicros = 0;
};

// A surface record opens a span and the first stage record other than stage 3 closes it. For "F
// S3/1 S3/2 S3/1 S3/2 S5/1 S5/2" that gives one span, from the first S3/1 to the second S3/2, with
// the S5 pair left out. Stage records ahead of any surface are skipped, so spans.back() is never
// called on an empty vector.
std::vector<SurfaceSpan> SurfaceSpans(const ChunkRecords& r) {
  TRV::GPUTimestampCorrelation correlation(0);
  correlation.SetClockType(TRV::GPUTimestampCorrelation::CLOCK_TYPE_19_2);
  if (!r.data.empty()) correlation.StoreTimeMarker(&r.data[0], GPUScopeAPI::DvxGpuScopeMarkerTimeSync);
  std::vector<SurfaceSpan> spans;
  bool inSurface = false;
  for (const auto& p : r.packets) {
    if (p.kind == 'F') {
      spans.push_back({});
      inSurface = true;
    } else if (p.kind == 'S' && p.a != 3) {
      inSurface = false;
    } else if (p.kind == 'S' && inSurface && p.values.size() == 2) {
      int64_t micros = correlation.GetShiftedTS(p.values[1]);
      // 0 means not yet set, so the first header stays while each later footer overwrites the end.
      if (p.b == 1 && spans.back().startMicros == 0) spans.back().startMicros = micros;
      if (p.b == 2) spans.back().endMicros = micros;
    }
  }
  return spans;
}

struct SimultaneousCase {
  const char* name;
  bool queueMonitor;      // a queue monitor around each submission, else the buffer's own, re-armed
  uint32_t copiesPerBatch;  // the buffer this many times in one batch, all of it in flight at once
};

class SimultaneousUseTest : public EmulatorTest, public ::testing::WithParamInterface<SimultaneousCase> {
 public:
  // One render pass recorded for simultaneous use, with the monitor around it when one is given.
  VkCommandBuffer RecordSimultaneous(TglGpuScopeMonitor m) {
    VkCommandBuffer cb = scene_.Allocate();
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // Vulkan demands this flag for a buffer that is submitted again while pending or listed twice
    // in one batch; the tests below do both.
    begin.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    vkBeginCommandBuffer(cb, &begin);
    // A null monitor leaves the recording bare, for the cases where a queue monitor does the
    // measuring.
    if (m) beginCmd_(cb, m);
    scene_.RecordPass(cb, 3);
    if (m) endCmd_(cb, m);
    vkEndCommandBuffer(cb);
    return cb;
  }
};

// Such a buffer holds no timestamps of its own (its runs may overlap); the emulator times each run
// between timestamps it submits just before and just after it.
TEST_P(SimultaneousUseTest, EveryRunIsTimedInsideItsSubmission) {
  const SimultaneousCase& c = GetParam();
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  TglGpuScopeMonitor m = NewMonitor();
  VkCommandBuffer cb = RecordSimultaneous(c.queueMonitor ? nullptr : m);

  constexpr int kSubmissions = 4;
  constexpr int64_t kSlackMicros = 2000;  // calibration deviation and clock reads around the calls
  // The same handle repeated, so with two copies one submission runs the buffer twice.
  std::vector<VkCommandBuffer> batch(c.copiesPerBatch, cb);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = c.copiesPerBatch;
  submit.pCommandBuffers = batch.data();
  VkFence fence = scene_.CreateFence();
  // Lives outside the loop, so runs are checked for overlap across submissions as well as within
  // one batch.
  int64_t previousEnd = 0;
  for (int run = 0; run < kSubmissions; ++run) {
    SCOPED_TRACE("submission " + std::to_string(run));
    vkResetFences(scene_.device, 1, &fence);
    if (c.queueMonitor) beginQueue_(scene_.queue, m);
    int64_t before = static_cast<int64_t>(RealtimeMicros());
    ASSERT_EQ(vkQueueSubmit(scene_.queue, 1, &submit, fence), VK_SUCCESS);
    // Follows the submission and names the same fence; a different one is the violation that
    // QueueMonitorEndedWithAnotherFence provokes.
    if (c.queueMonitor) endQueue_(scene_.queue, m, fence);
    ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
    int64_t after = static_cast<int64_t>(RealtimeMicros());
    ChunkRecords r = ChunkRecords::Parse(Read(m));
    ASSERT_TRUE(r.parsed) << (r.errors.empty() ? "" : r.errors[0]);
    std::string sequence;
    // One surface and its stages for each copy, joined by a space: two copies expect the whole
    // pattern twice.
    for (uint32_t i = 0; i < c.copiesPerBatch; ++i) sequence += (i ? " " : "") + std::string("F S3/1 S3/2 S3/1 S3/2 S5/1 S5/2");
    EXPECT_EQ(r.Sequence(), sequence);
    std::vector<SurfaceSpan> spans = SurfaceSpans(r);
    ASSERT_EQ(spans.size(), c.copiesPerBatch);
    for (const SurfaceSpan& span : spans) {
      EXPECT_LT(span.startMicros, span.endMicros) << "the pass took time on the device";
      EXPECT_GE(span.startMicros, before - kSlackMicros);
      EXPECT_LE(span.endMicros, after + kSlackMicros);
      EXPECT_GE(span.startMicros, previousEnd) << "runs follow one another on the queue";
      previousEnd = span.endMicros;
    }
    // Comes after the read, so the next submission starts with the monitor begun again. A queue
    // monitor needs none of this, as the top of the loop begins it each time.
    if (!c.queueMonitor) {
      endCmd_(cb, m);  // as the layer re-arms the monitor of a buffer submitted again unrecorded
      beginCmd_(cb, m);
    }
  }
}

// Its monitor keeps every run until it is read: submitted again before the read, the buffer's two runs
// come out together, oldest first. (Reading one run while the driver still executes the other would
// wait on lavapipe, which answers query reads only between the batches it executes.)
TEST_F(SimultaneousUseTest, EveryRunSubmittedBeforeAReadIsHandedOut) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  TglGpuScopeMonitor m = NewMonitor();
  VkCommandBuffer cb = RecordSimultaneous(m);
  // One fence for each submission, because a fence cannot belong to two pending submissions.
  VkFence fences[2] = {scene_.CreateFence(), scene_.CreateFence()};
  for (VkFence fence : fences) ASSERT_EQ(scene_.Submit(cb, fence), VK_SUCCESS);
  ASSERT_EQ(vkWaitForFences(scene_.device, 2, fences, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  ChunkRecords r = ChunkRecords::Parse(Read(m));
  std::vector<SurfaceSpan> spans = SurfaceSpans(r);
  ASSERT_EQ(spans.size(), 2u) << r.Sequence();
  EXPECT_LT(spans[0].startMicros, spans[0].endMicros);
  EXPECT_LT(spans[1].startMicros, spans[1].endMicros);
  EXPECT_GE(spans[1].startMicros, spans[0].endMicros);
  EXPECT_TRUE(Read(m).empty()) << "both runs were handed out";
}

INSTANTIATE_TEST_SUITE_P(Monitors, SimultaneousUseTest,
                         ::testing::Values(SimultaneousCase{"CommandBufferMonitor", false, 1},
                                           SimultaneousCase{"QueueMonitor", true, 1},
                                           SimultaneousCase{"QueueMonitorTwiceInOneBatch", true, 2}),
                         [](const ::testing::TestParamInfo<SimultaneousCase>& info) { return info.param.name; });

// ---- Queue monitors -------------------------------------------------------------------------------------

TEST_F(EmulatorTest, QueueMonitorCoversEveryBufferOfItsSubmission) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  VkCommandBuffer cbs[2];
  // Taken by reference, so the loop fills cbs itself. No monitor is recorded into either buffer;
  // the queue monitor around the submission has to find their passes.
  for (VkCommandBuffer& cb : cbs) {
    cb = scene_.Allocate();
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cb, &begin);
    scene_.RecordPass(cb, 1);
    vkEndCommandBuffer(cb);
  }
  TglGpuScopeMonitor m = NewMonitor();
  VkFence fence = scene_.CreateFence();
  beginQueue_(scene_.queue, m);
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 2;
  submit.pCommandBuffers = cbs;
  ASSERT_EQ(vkQueueSubmit(scene_.queue, 1, &submit, fence), VK_SUCCESS);
  endQueue_(scene_.queue, m, fence);
  ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  ChunkRecords r = ChunkRecords::Parse(Read(m));
  ASSERT_TRUE(r.parsed);
  ASSERT_EQ(r.surfaces.size(), 2u);
  // extra[0] is the low half of the command buffer handle, as in the chunk test. Comparing it by
  // index ties each surface to its buffer and checks that they come in submission order.
  EXPECT_EQ(r.surfaces[0].extra[0], static_cast<uint32_t>(reinterpret_cast<uint64_t>(cbs[0])));
  EXPECT_EQ(r.surfaces[1].extra[0], static_cast<uint32_t>(reinterpret_cast<uint64_t>(cbs[1])));
}

// Reads at once, as there is no work to wait for. The chunk must still parse and hold one data
// packet; Sequence() leaves data packets out, which is why it is empty here. Even this chunk is
// handed out just once.
TEST_F(EmulatorTest, QueueMonitorEndedWithoutASubmissionStillHasItsData) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  TglGpuScopeMonitor m = NewMonitor();
  beginQueue_(scene_.queue, m);
  endQueue_(scene_.queue, m, VK_NULL_HANDLE);  // as after a submission that failed
  ChunkRecords r = ChunkRecords::Parse(Read(m));
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(r.Sequence(), "");
  EXPECT_EQ(r.data.size(), 1u);
  EXPECT_TRUE(Read(m).empty());
}

// ---- The contract, checked loudly -------------------------------------------------------------------

struct MisuseCase {
  const char* name;
  const char* report;  // what the violation line says
  // Runs outside the fixture class and gets at the scene and driver functions through its public
  // members.
  std::function<void(EmulatorTest&)> misuse;
};

class ContractTest : public EmulatorTest, public ::testing::WithParamInterface<MisuseCase> {};

// The capture starts after the setup, so setup output cannot satisfy the check, and abort is off
// so that the process lives to read the report. TearDown still expects no validation messages, so
// a misuse may break the emulator's contract but must not trip the validation layer.
TEST_P(ContractTest, ReportsTheViolation) {
  Start("scope+clock", nullptr, /*abortOnViolation=*/false);
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES);
  ::testing::internal::CaptureStderr();
  GetParam().misuse(*this);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::istringstream lines(err);
  bool reported = false;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 tests for a prefix, and the report text must stand on that same line.
    // One matching line is enough; other output is ignored.
    reported |= line.rfind("E/DriverEmulator: contract violation: ", 0) == 0 &&
                line.find(GetParam().report) != std::string::npos;
  }
  EXPECT_TRUE(reported) << err;
}

const MisuseCase kMisuses[] = {
    {"FetchedOnlyIdCalled", "driver function 48 was called",
     [](EmulatorTest& t) { reinterpret_cast<void (*)()>(t.gpa_(48))(); }},
    {"DoubleDestroy", "used after it was destroyed",
     [](EmulatorTest& t) {
       // Created directly and not through NewMonitor, which would list it for TearDown and have it
       // destroyed a third time.
       TglGpuScopeMonitor m = nullptr;
       t.create_(t.scene_.device, 1, &m);
       t.destroy_(t.scene_.device, 1, &m);
       t.destroy_(t.scene_.device, 1, &m);
     }},
    {"EndWithoutBegin", "is not begun on command buffer",
     [](EmulatorTest& t) {
       VkCommandBuffer cb = t.scene_.Allocate();
       t.endCmd_(cb, t.NewMonitor());
     }},
    {"EndedTwiceWhileRecording", "is not begun on command buffer",
     [](EmulatorTest& t) {
       VkCommandBuffer cb = t.scene_.Allocate();
       VkCommandBufferBeginInfo begin{};
       begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
       vkBeginCommandBuffer(cb, &begin);
       TglGpuScopeMonitor m = t.NewMonitor();
       t.beginCmd_(cb, m);
       t.endCmd_(cb, m);
       t.endCmd_(cb, m);
       vkEndCommandBuffer(cb);
     }},
    {"BegunTwice", "is begun again before it was ended",
     [](EmulatorTest& t) {
       TglGpuScopeMonitor m = t.NewMonitor();
       t.beginQueue_(t.scene_.queue, m);
       t.beginQueue_(t.scene_.queue, m);
       // Closes the monitor again, so the second begin is the misuse and the monitor is not left
       // begun at TearDown.
       t.endQueue_(t.scene_.queue, m, VK_NULL_HANDLE);
     }},
    {"RecordingEndsWithMonitorBegun", "ends its recording while monitor",
     [](EmulatorTest& t) {
       VkCommandBuffer cb = t.scene_.Allocate();
       VkCommandBufferBeginInfo begin{};
       begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
       vkBeginCommandBuffer(cb, &begin);
       t.beginCmd_(cb, t.NewMonitor());
       vkEndCommandBuffer(cb);
     }},
    {"ReadWithWrongSize", "read with 3 bytes for",
     [](EmulatorTest& t) {
       TglGpuScopeMonitor m = t.NewMonitor();
       // Waiting for the submission makes a real chunk available, so 3 is a wrong size for
       // existing data and not a read of nothing.
       t.SubmitAndWait(t.RecordMonitored(m), t.scene_.CreateFence());
       size_t size = 3;
       char buffer[3];
       t.getData_(m, &size, buffer);
     }},
    {"ReadWithNullSize", "read with a null size",
     [](EmulatorTest& t) { t.getData_(t.NewMonitor(), nullptr, nullptr); }},
    {"QueueMonitorEndedWithAnotherFence", "is not the fence",
     [](EmulatorTest& t) {
       TglGpuScopeMonitor m = t.NewMonitor();
       VkFence fence = t.scene_.CreateFence();
       t.beginQueue_(t.scene_.queue, m);
       t.scene_.Submit(VK_NULL_HANDLE, fence);
       // The submission above was given the first fence, while the end names a newly created one.
       t.endQueue_(t.scene_.queue, m, t.scene_.CreateFence());
     }},
    {"FreedCommandBuffer", "is unknown or freed",
     [](EmulatorTest& t) {
       VkCommandBuffer cb = t.scene_.Allocate();
       vkFreeCommandBuffers(t.scene_.device, t.scene_.commandPool, 1, &cb);
       t.beginCmd_(cb, t.NewMonitor());
     }},
};

INSTANTIATE_TEST_SUITE_P(Misuses, ContractTest, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace lumagrid::emulator::test
