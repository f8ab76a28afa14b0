/*
 * Runs the render-stages data source in real trace sessions against a scripted profiler, then
 * decodes each session's trace and compares its packets. A test starts a session, queues a result
 * set whose times are based on that session's origin, waits for the poller to free the set, stops
 * the session and reads the packets. Sessions, counters and origins live in static members of the
 * data source, and the fake profiler is a singleton that records its calls. Some tests compare
 * absolute call counts, so they count on nothing having been recorded before them; others take a
 * count first and wait for it to grow. The last test leaves out threads and service and calls the
 * stop callback directly.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "perfetto/gpudataproducer/src/TPerfettoRenderingStagesDataProducer.h"
#include "platform/android/LogCapture.h"
#include "platform/perfetto/TraceService.h"
#include "tests/gpudataproducer/DataSourceTestSupport.h"
#include "tests/gpudataproducer/FakeTProfiler.h"

namespace {

using DataSource = GpuRenderingStagesDataSource;
using lumagrid::datasource_test::Eventually;
using lumagrid::datasource_test::SessionPackets;
using lumagrid::fake_tprofiler::FakeCall;
using lumagrid::fake_tprofiler::FakeContext;
using lumagrid::fake_tprofiler::FakeResultSet;
using lumagrid::fake_tprofiler::FakeSubmit;
using lumagrid::fake_tprofiler::FakeSurface;
using lumagrid::fake_tprofiler::FakeTProfiler;
using lumagrid::platform::LogCapture;
using lumagrid::platform::TraceService;
using lumagrid::platform::TraceSessionConfig;
using lumagrid::platform::TraceSessionState;
using lumagrid::trace_decoder::ProtoMessage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// The expected log lines contain this name as well, so changing it means changing the strings
// passed to CountContaining().
constexpr char kName[] = "gpu.renderstages";
// Upper limit for waits on other threads, not a delay: the waits end as soon as their condition
// holds.
constexpr std::chrono::seconds kLongWait(10);

// Field numbers of the trace messages.
enum : uint32_t {
  // This number and the next two belong to the packet itself.
  kTimestamp = 8,
  kRenderStageEvent = 53,
  kVulkanApiEvent = 65,
  // From here on the numbers belong to the render stage event nested in a packet. That is why 8
  // occurs twice: kTimestamp in the packet, kRenderTarget in the event.
  kEventId = 1,
  kDuration = 2,
  kHwQueueId = 3,
  kStageId = 4,
  kContext = 5,
  kExtraData = 6,
  // Used in two ways: the first packet of a trace carries the queue and stage tables under it, and
  // a context's first surface carries the context id and pid.
  kSpecifications = 7,
  kRenderTarget = 8,
  kRenderPass = 9,
  kSubmission = 10,
  kCommandBuffer = 12,
};

// Times are absolute microseconds on the time-of-day clock. Fields not set here stay zero, and the
// type may be a plain number so that tests can pass values that are no stage type.
tpSurfaceStage Stage(uint64_t start, uint64_t end, tpSurfaceStageType type, uint32_t submission = 0,
                     uint64_t commandBuffer = 0) {
  tpSurfaceStage stage{};
  stage.startTime = start;
  stage.endTime = end;
  stage.type = type;
  stage.submissionID = submission;
  stage.commandBuffer = commandBuffer;
  return stage;
}

// The stages stay in the vector beside the C struct; its stage pointers are set when the fake
// hands the surface out, so a test can copy a FakeSurface freely.
FakeSurface Surface(uint64_t start, uint64_t end, std::vector<tpSurfaceStage> stages = {}) {
  FakeSurface surface;
  surface.surface.startTime = start;
  surface.surface.endTime = end;
  surface.stages = std::move(stages);
  return surface;
}

// Lists the names of this process's threads from /proc, where each directory under task is one
// thread and its comm file holds the name.
std::vector<std::string> ThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    // Leaves out the "." and ".." entries, which are no threads.
    if (entry->d_name[0] == '.') continue;
    // A thread that ends between the directory read and this open yields an empty name, which
    // matches none of the expected ones.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(tasks);
  return names;
}

// Holds the origins of the session last begun with StartSession(), from which tests build input
// times and expected timestamps.
class RenderStagesDataSource : public ::testing::Test {
 protected:
  void SetUp() override {
    perfetto::TracingInitArgs args;
    args.backends = perfetto::kSystemBackend;
    perfetto::Tracing::Initialize(args);
    // Runs before each test of the fixture, so a process that runs several tests registers the
    // same name repeatedly.
    DataSource::RegisterAsPerfettoDataSource(kName);
  }

  static TraceService& service() { return TraceService::Get(); }

  // Starts a session and remembers the origin its set-up took.
  uint64_t StartSession() {
    TraceSessionConfig config;
    config.data_source = kName;
    uint64_t id = service().StartSession(config);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the id.
    EXPECT_NE(id, 0u);
    // A second StartSession() overwrites both origins, so a test with two sessions must copy the
    // first origin if it still needs it.
    todOrigin_ = DataSource::sStartOfTraceTODMicroseconds;
    // The two origins differ in unit as well as in clock: microseconds above, nanoseconds here.
    // Timestamp() joins them.
    bootOrigin_ = DataSource::sStartOfTraceMonotonicNanoseconds;
    return id;
  }

  static void StopAndWait(uint64_t id) {
    service().StopSession(id);
    // A failed ASSERT leaves this helper alone; the calling test goes on to its next line.
    ASSERT_TRUE(service().WaitForSessionEnd(id, kLongWait));
  }

  // Stop closures are counted off just after they run, so the session may end a moment earlier.
  static void ExpectIdle() {
    EXPECT_TRUE(Eventually([] { return DataSource::sOutstandingStopClosures == 0; }));
    // Checked without a wait, so the session count must be back at 0 by the time the closures have
    // been counted off.
    EXPECT_EQ(DataSource::sActiveTraceSessions, 0);
  }

  // An undecodable trace fails here and then counts as empty, so callers must check the size
  // before they index into the result.
  static std::vector<ProtoMessage> Packets(uint64_t id) {
    auto packets = SessionPackets(id);
    EXPECT_TRUE(packets.has_value()) << "the trace does not decode";
    return packets.value_or(std::vector<ProtoMessage>());
  }

  uint64_t Timestamp(uint64_t startUs) const { return bootOrigin_ + (startUs - todOrigin_) * 1000u; }

  // Checks the packet that has to precede a session's events: timestamp 0, and an event that holds
  // nothing but the queue and stage tables.
  static void ExpectSpecifications(const ProtoMessage& packet) {
    EXPECT_THAT(packet.FieldNumbers(), ElementsAre(kTimestamp, kRenderStageEvent));
    EXPECT_EQ(packet.VarInt(kTimestamp), 0u);
    auto event = packet.Message(kRenderStageEvent);
    ASSERT_TRUE(event);
    EXPECT_THAT(event->FieldNumbers(), ElementsAre(kSpecifications));
    auto specifications = event->Message(kSpecifications);
    ASSERT_TRUE(specifications);
    // Field 2 lists the queues and field 3 the stages; within an entry, 1 is the name and 2 the
    // description.
    auto queues = specifications->Messages(2).value();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].String(1), "GPU Queue 0");
    EXPECT_EQ(queues[0].String(2), "Default Corvane Hardware Queue");

    // The order counts, because an event names its stage by its position in this table: surface
    // events carry stage id 0, the first entry. A nullptr means that the entry has no description.
    const std::pair<const char*, const char*> expected[] = {
        {"Surface", nullptr},
        {"Binning", "Perform Visibility pass and determine target bins"},
        {"GMEM Load Color", "Loads from system memory to GMEM of color attachment tiles"},
        {"Render", "Rendering to GMEM"},
        {"GMEM Store Color", "Stores to system memory from GMEM of color attachment tiles"},
        {"Blit", "Performing a Blit operation"},
        {"Internal", nullptr},
        {"Preempt", "Switching to another stream of work"},
        {"Internal", nullptr},
        {"GMEM Load Depth/Stencil", "Loads from system memory to GMEM of depth (or) stencil attachment tiles"},
        {"GMEM Store Depth/Stencil", "Stores to system memory from GMEM of depth (or) stencil attachment tiles"},
        {"Async Compute", "Performing a compute load"},
        {"Render Clear", "Clearing GMEM"},
        {"Workload", "Vulkan subpass is executing"},
        {"GMEM Load Input", "GMEM Input attachment Load stage"},
    };
    auto stages = specifications->Messages(3).value();
    // Must stop the check on a mismatch, since the loop below uses the same index for the expected
    // table, which has 15 rows.
    ASSERT_EQ(stages.size(), 15u);
    for (size_t i = 0; i < stages.size(); ++i) {
      SCOPED_TRACE("stage " + std::to_string(i));
      EXPECT_EQ(stages[i].String(1), expected[i].first);
      if (expected[i].second == nullptr) {
        // The description has to be absent from the message; an empty string would still show up
        // as field 2.
        EXPECT_THAT(stages[i].FieldNumbers(), ElementsAre(1u));
      } else {
        EXPECT_EQ(stages[i].String(2), expected[i].second);
      }
    }
  }

  // Returns the name and value pairs in the order written, duplicates included, so tests can
  // compare order as well as content.
  static std::vector<std::pair<std::string, std::string>> ExtraData(const ProtoMessage& event) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // An event without extra data must give an empty list here, which the checks on stage packets
    // rely on; nullopt is a failure.
    std::optional<std::vector<ProtoMessage>> extras = event.Messages(kExtraData);
    EXPECT_TRUE(extras.has_value());
    if (!extras) return pairs;
    for (const ProtoMessage& extra : *extras) {
      // The "?" stands in for a missing name or value, so that an incomplete pair shows as a
      // mismatch instead of vanishing.
      pairs.emplace_back(extra.String(1).value_or("?"), extra.String(2).value_or("?"));
    }
    return pairs;
  }

  LogCapture log_;  // before SetUp, so registration is seen
  uint64_t todOrigin_ = 0;
  uint64_t bootOrigin_ = 0;
};

TEST_F(RenderStagesDataSource, ResultSetIsWrittenAsQueueSubmitAndRenderStageEvents) {
  uint64_t id = StartSession();
  // Puts the surfaces 1 ms past the origin, since a surface that starts at or before the origin is
  // not written.
  const uint64_t t = todOrigin_ + 1000;

  FakeContext context;
  context.pid = 4321;
  context.contextID = 0xD0D0;
  FakeSubmit submit;
  submit.submit.submissionID = 7;
  submit.submit.threadID = 99;
  submit.submit.queue = 0x51;
  // Submissions are recorded before the poll that hands them over, so before the session's stop.
  submit.submit.startTime = todOrigin_ + 1;
  submit.submit.endTime = todOrigin_ + 4;
  submit.commandBuffers = {0xC1, 0xC2, 0xC3};
  context.submits.push_back(submit);
  // Stages listed directly under the context have no surface to take handles from, so the one that
  // is written keeps its own submission 8 and command buffer 0xC4.
  context.stages = {
      Stage(t + 20, t + 25, tpSurfaceStageTypeInternal2),       // internal: dropped
      Stage(t + 30, t + 28, tpSurfaceStageTypeRender, 8, 0xC4),  // negative duration: still written
      Stage(t + 40, t + 41, tpSurfaceStageTypeNone),             // not a stage type: dropped
      Stage(t + 50, t + 51, 20),                                 // not a stage type: dropped
  };
  // Two of these seven stages reach the trace: the binning stage and the input-load stage. The
  // binning stage's own submission 99 and command buffer 0xFF must not appear; the surface's 9 and
  // 0xC5 are expected in their place.
  FakeSurface first = Surface(t + 100, t + 200,
                              {
                                  Stage(t + 110, t + 120, tpSurfaceStageTypeBinning, 99, 0xFF),
                                  Stage(t + 90, t + 95, tpSurfaceStageTypeRender),  // before the surface
                                  Stage(t + 120, t + 120, tpSurfaceStageTypeRender),  // no duration
                                  Stage(t + 130, t + 140, tpSurfaceStageTypeInternal),
                                  Stage(t + 140, t + 145, 0),
                                  Stage(t + 145, t + 146, 15),
                                  Stage(t + 150, t + 160, tpSurfaceStageTypeGmemLoadInput),
                              });
  // Refers to `first` itself, so every change through it has to come before `first` is copied into
  // the context below.
  tpRenderingStagesSurface& s = first.surface;
  s.surfaceID = 0xABCDEF;
  s.width = 256;
  s.height = 128;
  s.colorBPP = 32;
  s.depthBPP = 24;
  s.stencilBPP = 8;
  s.MSAA = 4;
  s.MRTs = 2;
  s.numberOfBins = 6;
  s.binWidth = 128;
  s.binHeight = 64;
  s.renderMode = tpSurfaceRenderModeHWVizBinning;
  // The three attribute words cover both low bits: 3 is expected as "Tiling XBWC", 2 as " XBWC"
  // and 1 as "Tiling ", blanks included.
  s.colorAttachmentAttributes = 3;
  s.depthAttachmentAttributes = 2;
  s.stencilAttachmentAttributes = 1;
  s.submissionID = 9;
  s.commandBuffer = 0xC5;
  s.renderPass = 0x77;
  FakeSurface second = Surface(t + 300, t + 400);
  // A mode without a name of its own, expected as "Unknown".
  second.surface.renderMode = 7;
  second.surface.width = 0xFFFFFFFF;  // printed as the driver's signed decimal
  context.surfaces = {first, second};
  FakeResultSet set;
  set.contexts.push_back(context);
  FakeTProfiler::Get().QueuePollResult(set);
  // The free shows that the poller is done with the result set, not that its packets are in the
  // trace. StopAndWait() brings those in before the trace is read.
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", 1, kLongWait));
  StopAndWait(id);

  std::vector<ProtoMessage> packets = Packets(id);
  // One packet for the specifications, one for the submission and five for stages and surfaces.
  // The ASSERT guards the fixed indices used below.
  ASSERT_EQ(packets.size(), 7u);
  ExpectSpecifications(packets[0]);

  {
    SCOPED_TRACE("queue submission, written after its result set was freed");
    const ProtoMessage& packet = packets[1];
    EXPECT_THAT(packet.FieldNumbers(), ElementsAre(kTimestamp, kVulkanApiEvent));
    EXPECT_EQ(packet.VarInt(kTimestamp), Timestamp(todOrigin_ + 1));
    auto submitEvent = packet.Message(kVulkanApiEvent)->Message(2);
    ASSERT_TRUE(submitEvent);
    // Field 5 appears three times because each command buffer is a field entry of its own.
    EXPECT_THAT(submitEvent->FieldNumbers(), ElementsAre(1u, 2u, 3u, 4u, 5u, 5u, 5u, 6u));
    // The duration in nanoseconds: the submission ran from origin + 1 to origin + 4, so 3 µs
    // become 3000.
    EXPECT_EQ(submitEvent->VarInt(1), 3000u);
    EXPECT_EQ(submitEvent->VarInt(2), 4321u);
    EXPECT_EQ(submitEvent->VarInt(3), 99u);
    EXPECT_EQ(submitEvent->VarInt(4), 0x51u);
    EXPECT_THAT(submitEvent->VarInts(5), ElementsAre(0xC1u, 0xC2u, 0xC3u));
    EXPECT_EQ(submitEvent->VarInt(6), 7u);
  }

  // One expected event. The start is in microseconds, as in the input, while the duration is in
  // nanoseconds, as in the packet.
  struct ExpectedStage {
    const char* what;
    uint64_t startUs;
    uint64_t durationNs;
    int32_t stageId;
    uint64_t renderTarget;
    uint64_t renderPass;
    uint64_t commandBuffer;
    uint32_t submission;
  };
  // In the order written: the context's own stages, then each surface followed by its stages. The
  // first row starts at t + 30 and ends at t + 28, so its -2 µs become -2000 ns, stored as the
  // unsigned value 18446744073709549616.
  const ExpectedStage expected[] = {
      {"context stage", t + 30, static_cast<uint64_t>(-2000), tpSurfaceStageTypeRender, 0, 0, 0xC4, 8},
      {"first surface", t + 100, 100000, 0, 0xABCDEF, 0x77, 0xC5, 9},
      {"binning stage, handles of its surface", t + 110, 10000, tpSurfaceStageTypeBinning, 0xABCDEF, 0x77, 0xC5, 9},
      {"input-load stage", t + 150, 10000, tpSurfaceStageTypeGmemLoadInput, 0xABCDEF, 0x77, 0xC5, 9},
      {"second surface", t + 300, 100000, 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].what);
    // Skips the specifications at 0 and the submission at 1.
    const ProtoMessage& packet = packets[2 + i];
    EXPECT_THAT(packet.FieldNumbers(), ElementsAre(kTimestamp, kRenderStageEvent));
    EXPECT_EQ(packet.VarInt(kTimestamp), Timestamp(expected[i].startUs));
    auto event = packet.Message(kRenderStageEvent);
    ASSERT_TRUE(event);
    std::vector<uint32_t> fields = event->FieldNumbers();
    // Extra data and specifications come first and vary in number from event to event. They are
    // stepped over so that the nine remaining fields can be compared in one fixed order.
    size_t leading = 0;
    while (leading < fields.size() && (fields[leading] == kExtraData || fields[leading] == kSpecifications)) ++leading;
    EXPECT_THAT(std::vector<uint32_t>(fields.begin() + leading, fields.end()),
                ElementsAre(kEventId, kDuration, kHwQueueId, kStageId, kContext, kRenderTarget, kCommandBuffer,
                            kRenderPass, kSubmission));
    EXPECT_EQ(event->VarInt(kEventId), 0u);
    EXPECT_EQ(event->VarInt(kDuration), expected[i].durationNs);
    EXPECT_EQ(event->VarInt(kHwQueueId), 0u);
    EXPECT_EQ(event->VarInt(kStageId), static_cast<uint64_t>(expected[i].stageId));
    EXPECT_EQ(event->VarInt(kContext), 0xD0D0u);
    EXPECT_EQ(event->VarInt(kRenderTarget), expected[i].renderTarget);
    EXPECT_EQ(event->VarInt(kRenderPass), expected[i].renderPass);
    EXPECT_EQ(event->VarInt(kCommandBuffer), expected[i].commandBuffer);
    EXPECT_EQ(event->VarInt(kSubmission), expected[i].submission);
    // Only the context's first surface carries the context_spec.
    bool first_surface = i == 1;
    EXPECT_EQ(event->First(kSpecifications) != nullptr, first_surface);
    if (first_surface) {
      // In this nested message field 1 is the context id and field 2 the pid.
      auto spec = event->Message(kSpecifications)->Message(1);
      ASSERT_TRUE(spec);
      EXPECT_THAT(spec->FieldNumbers(), ElementsAre(1u, 2u));
      EXPECT_EQ(spec->VarInt(1), 0xD0D0u);
      EXPECT_EQ(spec->VarInt(2), 4321u);
    }
  }

  auto firstSurface = packets[3].Message(kRenderStageEvent);
  // The surface id is expected as 16 upper-case hex digits with leading zeros, the other numbers
  // as decimals.
  EXPECT_THAT(ExtraData(*firstSurface),
              ElementsAre(Pair("colorBPP", "32"), Pair("depthBPP", "24"), Pair("stencilBPP", "8"), Pair("MSAA", "4"),
                          Pair("MRTs", "2"), Pair("renderMode", "HW Viz Binning"),
                          Pair("surfaceID", "0000000000ABCDEF"), Pair("width", "256"), Pair("height", "128"),
                          Pair("numberOfBins", "6"), Pair("binWidth", "128"), Pair("binHeight", "64"),
                          Pair("colorAttachmentAttributes", "Tiling XBWC"),
                          Pair("depthAttachmentAttributes", " XBWC"), Pair("stencilAttachmentAttributes", "Tiling ")));
  // Attribute words of 0 add nothing.
  auto secondSurface = packets[6].Message(kRenderStageEvent);
  EXPECT_THAT(ExtraData(*secondSurface),
              ElementsAre(Pair("colorBPP", "0"), Pair("depthBPP", "0"), Pair("stencilBPP", "0"), Pair("MSAA", "0"),
                          Pair("MRTs", "0"), Pair("renderMode", "Unknown"), Pair("surfaceID", "0000000000000000"),
                          Pair("width", "-1"), Pair("height", "0"), Pair("numberOfBins", "0"), Pair("binWidth", "0"),
                          Pair("binHeight", "0")));
  // Packets 3 and 6 are the two surfaces; the stage packets 2, 4 and 5 must carry no extra data.
  for (int i = 2; i < 7; ++i) {
    if (i != 3 && i != 6) {
      EXPECT_TRUE(ExtraData(*packets[i].Message(kRenderStageEvent)).empty());
    }
  }
  ExpectIdle();
}

// A submission of 1 µs without command buffers; the id is what the test later finds in the trace.
FakeSubmit SubmitAt(uint32_t id, uint64_t startUs) {
  FakeSubmit submit;
  submit.submit.submissionID = id;
  submit.submit.startTime = startUs;
  submit.submit.endTime = startUs + 1;
  return submit;
}

// Now, on the same clock and in the same unit as the submission start times.
uint64_t TimeOfDayMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A session writes the submissions that began after its set-up and not after its stop, however late
// they reach it: never what the layer recorded before it began (left by an earlier trace) or after.
TEST_F(RenderStagesDataSource, QueueSubmissionsAreWrittenOnlyInsideTheirSessionsWindow) {
  const uint64_t first = StartSession();
  const uint64_t a = todOrigin_;
  auto queue = [](std::vector<FakeSubmit> submits) {
    FakeContext context;
    context.pid = 10;
    context.submits = std::move(submits);
    FakeResultSet set;
    set.contexts.push_back(context);
    // Counted before the set is queued: the poller could free the set at once, and a later count
    // would make the wait look for one free too many.
    const size_t frees = FakeTProfiler::Get().CountCalls("free");
    FakeTProfiler::Get().QueuePollResult(set);
    ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", frees + 1, kLongWait));
  };
  // The window's lower edge is exclusive: 1 lies before the origin and 2 exactly on it, so the
  // first session writes 3 alone from this set.
  queue({SubmitAt(1, a - 1000), SubmitAt(2, a), SubmitAt(3, a + 1)});
  const uint64_t second = StartSession();
  // Stopped but not waited for. The first session cannot complete while the second is active, and
  // it still has to receive submission 4.
  service().StopSession(first);
  service().Sync();
  // The added microsecond puts submission 5 past the stop even if the clock has not moved on
  // since.
  const uint64_t afterFirstStop = TimeOfDayMicros() + 1;
  // Both arrive after the first session's stop. Submission 4 began inside its window and before
  // the second session, so it belongs to the first; 5 began after the stop and belongs to the
  // second.
  queue({SubmitAt(4, a + 2), SubmitAt(5, afterFirstStop)});
  StopAndWait(second);
  ASSERT_TRUE(service().WaitForSessionEnd(first, kLongWait));

  auto ids = [](uint64_t session) {
    std::vector<uint64_t> out;
    // Packets without a submission event are passed over; field 6 of the submission is its id.
    for (const ProtoMessage& packet : Packets(session)) {
      if (auto event = packet.Message(kVulkanApiEvent)) out.push_back(event->Message(2)->VarInt(6).value_or(0));
    }
    return out;
  };
  EXPECT_THAT(ids(first), ElementsAre(3u, 4u));
  EXPECT_THAT(ids(second), ElementsAre(5u));
  ExpectIdle();
}

// Each context of one result set is one case: the start offsets (from the origin, µs) of the
// surfaces written, and whether the first written one carries the context_spec.
TEST_F(RenderStagesDataSource, SurfacesAreWrittenOnlyWhenTheyFollowThePreviousListElement) {
  uint64_t id = StartSession();
  const uint64_t o = todOrigin_;
  struct Case {
    const char* what;
    std::vector<FakeSurface> surfaces;
    std::vector<uint64_t> written;
    bool contextSpec;
  };
  // A surface is written if it ends after it starts and starts after the end of the element before
  // it, or after the origin if it is the first. A skipped element still sets the limit: after
  // 100-200 and the skipped 150-250, a start at 240 is dropped and one at 260 is written. The
  // context_spec belongs to the first list element and is lost if that one is skipped.
  const std::vector<Case> cases = {
      {"end equals start", {Surface(o + 100, o + 100, {Stage(o + 100, o + 150, 3)})}, {}, false},
      {"starts at the origin", {Surface(o, o + 100, {Stage(o + 10, o + 20, 3)})}, {}, false},
      {"starts before the origin", {Surface(o - 5, o + 100)}, {}, false},
      {"second starts before the first ended; third compared with the second",
       {Surface(o + 100, o + 200), Surface(o + 150, o + 250), Surface(o + 240, o + 300)},
       {100},
       true},
      {"third follows the skipped second",
       {Surface(o + 100, o + 200), Surface(o + 150, o + 250), Surface(o + 260, o + 300)},
       {100, 260},
       true},
      {"start equal to the previous end", {Surface(o + 100, o + 200), Surface(o + 200, o + 300)}, {100}, true},
      {"first skipped: no context_spec",
       {Surface(o + 100, o + 100), Surface(o + 200, o + 300)},
       {200},
       false},
  };
  FakeResultSet set;
  for (size_t i = 0; i < cases.size(); ++i) {
    FakeContext context;
    context.pid = 10;
    // Distinct ids let a packet be traced back to its case: context 1003 is cases[3].
    context.contextID = 1000 + i;
    context.surfaces = cases[i].surfaces;
    set.contexts.push_back(context);
  }
  FakeTProfiler::Get().QueuePollResult(set);
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", 1, kLongWait));
  StopAndWait(id);

  std::vector<ProtoMessage> packets = Packets(id);
  ASSERT_FALSE(packets.empty());
  ExpectSpecifications(packets[0]);
  std::vector<std::vector<uint64_t>> written(cases.size());
  std::vector<bool> contextSpec(cases.size(), false);
  for (size_t p = 1; p < packets.size(); ++p) {
    auto event = packets[p].Message(kRenderStageEvent);
    ASSERT_TRUE(event);
    // The stages given to skipped surfaces have type 3, so one that slipped through would show up
    // here.
    ASSERT_EQ(event->VarInt(kStageId), 0u) << "only surface packets expected";
    // An id below 1000 would wrap to a huge index, which the next check catches.
    size_t c = event->VarInt(kContext).value() - 1000;
    ASSERT_LT(c, cases.size());
    // Reverses Timestamp(): 100000 ns past bootOrigin_ gives an offset of 100.
    written[c].push_back((packets[p].VarInt(kTimestamp).value() - bootOrigin_) / 1000);
    if (event->First(kSpecifications) != nullptr) contextSpec[c] = true;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_THAT(written[i], ElementsAreArray(cases[i].written));
    EXPECT_EQ(contextSpec[i], cases[i].contextSpec);
  }
}

// The second round matters most: the specifications must be written again for a new session,
// although the process has already written them once.
TEST_F(RenderStagesDataSource, EverySessionStartGetsTheSpecificationsBeforeItsFirstEvent) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("session " + std::to_string(round));
    uint64_t id = StartSession();
    FakeContext context;
    context.contextID = 5;
    context.surfaces = {Surface(todOrigin_ + 10, todOrigin_ + 20), Surface(todOrigin_ + 30, todOrigin_ + 40)};
    FakeResultSet set;
    set.contexts.push_back(context);
    // Calls add up over both rounds, so the wait is for one more free than now.
    size_t frees = FakeTProfiler::Get().CountCalls("free");
    FakeTProfiler::Get().QueuePollResult(set);
    ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", frees + 1, kLongWait));
    StopAndWait(id);
    std::vector<ProtoMessage> packets = Packets(id);
    ASSERT_EQ(packets.size(), 3u);
    ExpectSpecifications(packets[0]);
    EXPECT_EQ(packets[1].VarInt(kTimestamp), Timestamp(todOrigin_ + 10));
    EXPECT_EQ(packets[2].VarInt(kTimestamp), Timestamp(todOrigin_ + 30));
    ExpectIdle();
  }
}

TEST_F(RenderStagesDataSource, PollsWithoutDataQueueNothingAndFreeNothing) {
  // Queued before the session starts, so that its first polls meet them.
  FakeTProfiler::Get().QueuePollResult(std::nullopt);
  FakeTProfiler::Get().QueuePollResult(FakeResultSet{});
  FakeTProfiler::Get().QueuePollResult(std::nullopt);
  uint64_t id = StartSession();
  // Three polls use up the scripted results and the fourth gets the default empty set.
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("poll", 4, kLongWait));
  StopAndWait(id);
  // Without an event not even the specifications are written.
  EXPECT_TRUE(Packets(id).empty());
  // The one free is the end of the trace's own, after the profiler stop.
  std::vector<std::string> tail;
  for (const FakeCall& call : FakeTProfiler::Get().Calls()) {
    // Polls are left out because their number depends on timing.
    if (call.name != "poll") tail.push_back(call.name);
  }
  EXPECT_THAT(tail, ElementsAre("stop", "deselect", "free"));
  ExpectIdle();
}

// The profiler trace ends only once it has run 250 ms from the start, then the final data, the
// deselection of every process and the release follow, and only then do the stops complete.
TEST_F(RenderStagesDataSource, LastStopEndsTheProfilerTraceAfterTheMinimumLength) {
  // Both calls report an error throughout, and the trace must end all the same; the checks on the
  // log look for these codes as 3 and 4.
  FakeTProfiler::Get().SetDeselectResult(tpResultInvalidState);
  FakeTProfiler::Get().SetFreeResult(tpResultError);
  struct Case {
    const char* what;
    std::chrono::milliseconds runFor;
  };
  // One session shorter than the 250 ms minimum and one longer, so that the end is delayed in the
  // first case and not in the second.
  const Case cases[] = {{"100 ms session", std::chrono::milliseconds(100)},
                        {"400 ms session", std::chrono::milliseconds(400)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t calls = FakeTProfiler::Get().Calls().size();
    // Taken before the start, so the measured span cannot come out shorter than the one the data
    // source sees.
    auto beforeStart = std::chrono::steady_clock::now();
    uint64_t id = StartSession();
    FakeContext context;
    context.contextID = 77;
    context.surfaces = {Surface(todOrigin_ + 1, todOrigin_ + 2)};
    FakeResultSet final;
    final.contexts.push_back(context);
    // Set after the start because the surface times need the new session's origin.
    FakeTProfiler::Get().SetStopResult(final);
    std::this_thread::sleep_for(c.runFor);
    auto beforeStop = std::chrono::steady_clock::now();
    StopAndWait(id);

    std::vector<FakeCall> all = FakeTProfiler::Get().Calls();
    std::vector<FakeCall> tail;
    for (size_t i = calls; i < all.size(); ++i) {
      if (all[i].name != "poll") tail.push_back(all[i]);
    }
    ASSERT_EQ(tail.size(), 3u);
    EXPECT_EQ(tail[0].name, "stop");
    EXPECT_TRUE(tail[0].gotData);
    EXPECT_EQ(tail[1].name, "deselect");
    // The argument -1 stands for all processes.
    EXPECT_EQ(tail[1].argument, -1);
    EXPECT_EQ(tail[2].name, "free");
    EXPECT_GE(tail[0].when - beforeStart, std::chrono::milliseconds(250));
    if (c.runFor >= std::chrono::milliseconds(250)) {
      // The 200 ms leave room for scheduling but are too short for another full wait of 250 ms
      // after the stop.
      EXPECT_LT(tail[0].when - beforeStop, std::chrono::milliseconds(200)) << "waited although the trace was long enough";
    }
    // The stop's final data reaches the trace before the session ends.
    std::vector<ProtoMessage> packets = Packets(id);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].VarInt(kTimestamp), Timestamp(todOrigin_ + 1));
    ExpectIdle();
  }
  EXPECT_EQ(log_.CountContaining("tprofiler_DeselectProcess returned 3"), 2u);
  EXPECT_EQ(log_.CountContaining("tprofiler_FreeRenderingStagesData returned 4"), 2u);
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: All active trace sessions are stopped"), 2u);
}

TEST_F(RenderStagesDataSource, OverlappingSessionsCompleteTogetherOnTheLastStop) {
  uint64_t first = StartSession();
  uint64_t second = StartSession();
  EXPECT_EQ(DataSource::sActiveTraceSessions, 2);
  EXPECT_EQ(DataSource::sOutstandingStopClosures, 2);
  FakeContext context;
  context.contextID = 3;
  context.surfaces = {Surface(todOrigin_ + 10, todOrigin_ + 20)};
  FakeResultSet set;
  set.contexts.push_back(context);
  FakeTProfiler::Get().QueuePollResult(set);
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", 1, kLongWait));

  service().StopSession(first);
  service().Sync();
  // The poller keeps polling for the second session and leaves the profiler trace running.
  size_t polls = FakeTProfiler::Get().CountCalls("poll");
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("poll", polls + 3, kLongWait));
  EXPECT_EQ(FakeTProfiler::Get().CountCalls("stop"), 0u);
  EXPECT_EQ(service().SessionState(first), TraceSessionState::kStopping);
  EXPECT_EQ(DataSource::sActiveTraceSessions, 1);
  // The first session's closure is still held, so its stop lowers the active count but not this
  // one.
  EXPECT_EQ(DataSource::sOutstandingStopClosures, 2);

  StopAndWait(second);
  ASSERT_TRUE(service().WaitForSessionEnd(first, kLongWait));
  EXPECT_EQ(FakeTProfiler::Get().CountCalls("stop"), 1u);
  ExpectIdle();
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: Encountered last packet of trace session"), 1u);
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: After closure"), 2u);
  // The set arrived while both sessions were active, so each trace holds its own specifications
  // and the same surface.
  for (uint64_t id : {first, second}) {
    std::vector<ProtoMessage> packets = Packets(id);
    ASSERT_EQ(packets.size(), 2u);
    ExpectSpecifications(packets[0]);
    EXPECT_EQ(packets[1].VarInt(kTimestamp), Timestamp(todOrigin_ + 10));
  }
}

// The poller's end-of-trace check, with a session started between the check and the reset of the
// session count: the hook runs on the poller at exactly that point.
std::atomic<uint64_t> gStartedAtTheCheck{0};

void StartSessionAtTheCheck() {
  static std::atomic<bool> fired{false};
  // The check can run again before the test clears the hook, and a second session would upset the
  // expected counts.
  if (fired.exchange(true)) return;
  TraceSessionConfig config;
  config.data_source = kName;
  // Stored once the session has started; the test waits for this value to leave 0.
  gStartedAtTheCheck = TraceService::Get().StartSession(config);
}

TEST_F(RenderStagesDataSource, SessionStartedAtTheEndOfTraceCheckKeepsRunning) {
  uint64_t first = StartSession();
  DataSource::sEndOfTraceCheckHook = &StartSessionAtTheCheck;
  service().StopSession(first);
  ASSERT_TRUE(Eventually([] { return gStartedAtTheCheck != 0; }));
  DataSource::sEndOfTraceCheckHook = nullptr;
  const uint64_t second = gStartedAtTheCheck;
  // The stop brought the count from 1 to 0 and the hook's session raised it to 1 again; a reset
  // after the check would lose that session. Two closures are due: the held one and the new
  // session's.
  EXPECT_EQ(DataSource::sActiveTraceSessions, 1);
  EXPECT_EQ(DataSource::sOutstandingStopClosures, 2);

  // The poller serves the new session; the profiler trace runs on and the first stop stays held.
  const uint64_t origin = DataSource::sStartOfTraceTODMicroseconds;
  FakeContext context;
  context.contextID = 6;
  context.surfaces = {Surface(origin + 10, origin + 20)};
  FakeResultSet set;
  set.contexts.push_back(context);
  FakeTProfiler::Get().QueuePollResult(set);
  ASSERT_TRUE(FakeTProfiler::Get().WaitForCalls("free", 1, kLongWait));
  EXPECT_EQ(FakeTProfiler::Get().CountCalls("stop"), 0u);
  EXPECT_EQ(service().SessionState(first), TraceSessionState::kStopping);

  StopAndWait(second);
  ASSERT_TRUE(service().WaitForSessionEnd(first, kLongWait));
  EXPECT_EQ(FakeTProfiler::Get().CountCalls("stop"), 1u);
  // Logged once although two sessions stopped, because the first check must not end the trace.
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: All active trace sessions are stopped"), 1u);
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: After closure"), 2u);
  std::vector<ProtoMessage> packets = Packets(second);
  ASSERT_EQ(packets.size(), 2u);
  ExpectSpecifications(packets[0]);
  EXPECT_EQ(packets[1].Message(kRenderStageEvent)->VarInt(kContext), 6u);
  ExpectIdle();
}

// A stop right after the start records a trace length of 0 ms, which must not read as "nothing
// pending": the profiler trace still ends and the stop completes.
TEST_F(RenderStagesDataSource, StopRightAfterStartStillCompletes) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t stops = FakeTProfiler::Get().CountCalls("stop");
    uint64_t id = StartSession();
    StopAndWait(id);
    // One profiler stop per round, counted from before the start since the calls add up over the
    // rounds.
    EXPECT_EQ(FakeTProfiler::Get().CountCalls("stop"), stops + 1);
    ExpectIdle();
  }
}

TEST_F(RenderStagesDataSource, RegistrationStartsOneNamedPairOfThreads) {
  DataSource::RegisterAsPerfettoDataSource(kName);
  // SetUp() has registered once already, so this is the third registration, now under another
  // name; it must start no further threads either.
  DataSource::RegisterAsPerfettoDataSource("other");
  std::vector<std::string> names = ThreadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "tpdp/main"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tpdp/poll"), 1);
  EXPECT_EQ(log_.CountContaining(" gpu.renderstages: Starting tracing thread"), 1u);
  // Counts the message under any name, so a start logged for "other" would make it 2.
  EXPECT_EQ(log_.CountContaining("Starting tracing thread"), 1u);
  // Idle without sessions: nothing is polled.
  EXPECT_EQ(FakeTProfiler::Get().CountCalls("poll"), 0u);
}

// Stop arguments whose closure counts its runs in the caller's variable, which must outlive the
// closure.
class HeldStop : public perfetto::DataSourceBase::StopArgs {
 public:
  explicit HeldStop(int* runs) : runs_(runs) {}
  std::function<void()> HandleStopAsynchronously() const override {
    // Copies the pointer so that the closure does not capture `this`: the arguments are a
    // temporary in the OnStop() call, and the closure may run later.
    int* runs = runs_;
    return [runs] { ++*runs; };
  }

 private:
  int* runs_;
};

// No threads and no service here: the instance's stop callback alone.
TEST(RenderStagesDataSourceStop, WithoutAnActiveSessionTheClosureRunsAtOnce) {
  struct Case {
    int32_t outstandingBefore;
    int32_t outstandingAfter;
  };
  // The closure is counted off but never below zero: 0 stays 0, 1 becomes 0 and 3 becomes 2.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{3, 2}}) {
    SCOPED_TRACE(c.outstandingBefore);
    // Set by hand, as no session set-up runs here to count sessions or closures.
    DataSource::sActiveTraceSessions = 0;
    DataSource::sOutstandingStopClosures = c.outstandingBefore;
    DataSource instance;
    int runs = 0;
    instance.OnStop(HeldStop(&runs));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(DataSource::sOutstandingStopClosures, c.outstandingAfter);
    EXPECT_EQ(DataSource::sActiveTraceSessions, 0);
    // With no session to end, the stop must leave no end of trace for a poller to carry out.
    EXPECT_FALSE(DataSource::sEndOfTracePending);
  }
}

}  // namespace
