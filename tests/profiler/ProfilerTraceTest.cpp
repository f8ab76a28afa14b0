// Rendering-stages and drawcall traces through the C API: live against the layer's own stream server in this
// process, and replayed from a capture file made with the GPU-scope writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "gpuscope/GPUScopeTypes.h"
#include "profiler/DvxShimConnectionTracker.h"
#include "profiler/MetricService.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/include/tprofiler.h"
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "testing/wait/Eventually.h"
#include "tests/collector/CollectorTestSupport.h"
#include "tests/profiler/ProfilerTestSupport.h"

namespace lumagrid::profiler_test {
namespace {

using namespace std::chrono_literals;
using namespace GPUScopeAPI;
using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Serves both as the handle registered with the layer and as the context id the results must
// carry.
constexpr uint64_t kDevice = 0xD0;
// Links the report with the queue submission: both are sent with this id and both must come back
// with it.
constexpr uint32_t kSubmit = 42;

using lumagrid::testing::Eventually;

// One report of the Vulkan layer: a 64x32 surface with a GMEM depth/stencil load and a render stage
// (the GPU counts 600 ticks per microsecond and no time marker is given, so ticks/600 is CPU time).
std::vector<uint8_t> ReportToken() {
  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Tgl, 17);
  GpuScopeSurface surface;
  // The numbers agree with each other: 64x32 pixels in bins of 32x32 give 2 x 1 = 2 bins.
  surface.width = 64;
  surface.height = 32;
  surface.renderTargets = 1;
  surface.colorBits = 32;
  surface.numBins = 2;
  surface.binWidth = 32;
  surface.binHeight = 32;
  surface.renderMode = 1;
  // Bit 2 stands for the colour attachment, so this mask comes back as colour attribute 1, tiled.
  surface.tiledMask = 4;
  surface.extra = {0xCB, 0, 0x88, 0};
  // Each header opens a stage and its footer closes it. In microseconds the load runs from 10 to
  // 12 and the render from 12 to 20, for example 10 * 600 = 6000 ticks, which become 10.
  chunk.Header({{0, 0}, {5, 1}})
      .Surface(surface)
      .Stage(TglGpuScopeStageGmemLoadDS, TglGpuScopeEventHeader, {10 * 600, 0})
      .Stage(TglGpuScopeStageGmemLoadDS, TglGpuScopeEventFooter, {12 * 600, 1})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, {12 * 600, 1})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, {20 * 600, 2});
  return lumagrid::testing::MakeVkReportToken(chunk.Bytes(), {kDevice, 0xCB, kSubmit, 1});
}

// Shared by the live and the replay test, so both paths must turn the same report into the same
// record. An ASSERT that fails in here leaves only this helper; the calling test goes on.
void ExpectTheReportsSurface(const tpRenderingStagesContext& c) {
  EXPECT_EQ(c.contextID, kDevice);
  ASSERT_EQ(c.numSurfaces, 1u);
  const tpRenderingStagesSurface& s = c.surfaces[0];
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 32u);
  EXPECT_EQ(s.colorBPP, 32u);
  EXPECT_EQ(s.MRTs, 1u);
  EXPECT_EQ(s.numberOfBins, 2u);
  EXPECT_EQ(s.binWidth, 32u);
  EXPECT_EQ(s.renderMode, tpSurfaceRenderModeHWVizBinning);
  EXPECT_EQ(s.colorAttachmentAttributes, 1u);
  EXPECT_EQ(s.submissionID, kSubmit);
  EXPECT_EQ(s.commandBuffer, 0xCBu);
  EXPECT_EQ(s.renderPass, 0x88u);
  // The report gives times only for stages. The surface's 10 to 20 runs from the header of its
  // first stage to the footer of its last.
  EXPECT_EQ(s.startTime, 10u);
  EXPECT_EQ(s.endTime, 20u);
  ASSERT_EQ(s.numStages, 2u);
  EXPECT_EQ(s.stages[0].type, tpSurfaceStageTypeGmemLoadDepthStencil);
  EXPECT_EQ(s.stages[0].startTime, 10u);
  EXPECT_EQ(s.stages[0].endTime, 12u);
  EXPECT_EQ(s.stages[1].type, tpSurfaceStageTypeRender);
  EXPECT_EQ(s.stages[1].endTime, 20u);
  EXPECT_EQ(s.stages[1].submissionID, kSubmit);
  EXPECT_EQ(s.stages[1].commandBuffer, 0xCBu);
}

// The layer's stream server of this process with one device.
class LayerServer : public ::testing::Test {
 protected:
  void SetUp() override {
    cache->SetRenderString("Corvane (TM) 640");
    cache->SetGpuScopeSupported(true);
    cache->RegisterDevice(reinterpret_cast<VkDevice>(kDevice));
    ASSERT_TRUE(TGLConnection::Create());
  }
  void TearDown() override { TGLConnection::Destroy(); }
  static void Send(const std::vector<uint8_t>& token) {
    TSTREAMHeader header;
    std::memcpy(&header, token.data(), sizeof(header));
    ASSERT_TRUE(TGLConnection::GetConnection()->SendToken(&header, token.data() + sizeof(header), header.size,
                                                          nullptr, 0));
  }
  void SendFinished() {
    ASSERT_TRUE(TGLConnection::GetConnection()->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED, pid, nullptr,
                                                          0, 0, nullptr, nullptr));
  }

  TGLStateCache* cache = TGLStateCache::GetCache();
  const int32_t pid = getpid();
};

// The layer's server and a profiler in synchronous mode.
class ProfilerLiveTrace : public LayerServer {
 protected:
  void SetUp() override {
    LayerServer::SetUp();
    tpConfig config = ClientLog::Config(/*synchronous=*/true);
    ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  }
  void TearDown() override {
    EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
    LayerServer::TearDown();
  }
};

TEST_F(ProfilerLiveTrace, SelectsItsOwnProcessAndTracesTheLayersReports) {

  // Selection.
  ASSERT_EQ(tprofiler_SelectProcess(pid, 5000), tpResultSuccess);
  EXPECT_EQ(tprofiler_SelectProcess(pid, 5000), tpResultInvalidState);
  const char* name = nullptr;
  ASSERT_EQ(tprofiler_GetProcessNameByID(pid, 0, &name), tpResultSuccess);
  EXPECT_STREQ(name, program_invocation_short_name);
  int32_t found = 0;
  EXPECT_EQ(tprofiler_GetProcessIDByName(program_invocation_short_name, 0, &found), tpResultSuccess);
  EXPECT_EQ(found, pid);
  int32_t* pids = nullptr;
  size_t count = 0;
  ASSERT_EQ(tprofiler_GetAvailableProcesses(&pids, &count), tpResultSuccess);
  EXPECT_EQ(std::vector<int32_t>(pids, pids + count), std::vector<int32_t>{pid});
  EXPECT_EQ(tprofiler_SelectProcess(-1, 0), tpResultSuccess);
  EXPECT_EQ(tprofiler_SelectProcess(pid, 1), tpResultInvalidArgument);
  EXPECT_EQ(tprofiler_DeselectProcess(pid), tpResultInvalidArgument);
  EXPECT_EQ(tprofiler_DeselectProcess(-1), tpResultSuccess);
  ASSERT_EQ(tprofiler_GetSelectedProcesses(&pids, &count), tpResultSuccess);
  EXPECT_EQ(count, 0u);
  // The time-out bounds the wait from both sides: the upper bound leaves a slow machine room, but not a
  // wait three times too long.
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(tprofiler_SelectProcess(pid + 100000, 400), tpResultTimeout);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitStart);
  EXPECT_GE(waited.count(), 400);
  EXPECT_LT(waited.count(), 1100);
  ASSERT_EQ(tprofiler_SelectProcess(pid, 100), tpResultSuccess);

  // The start enables the layer's GPU scope; one trace at a time.
  ASSERT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultSuccess);
  EXPECT_TRUE(Eventually([this] { return cache->IsGpuScopeEnabled(); }));
  EXPECT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultInvalidState);
  const uint32_t ids[] = {1};
  EXPECT_EQ(tprofiler_StartDrawcallTrace(ids, 1), tpResultInvalidState);

  // The layer streams a submission, then the report of its command buffer.
  TGLConnection* server = TGLConnection::GetConnection();
  const auto submit = collector_test::QueueSubmitPayload(kSubmit, kDevice, 0x51, 1, {0xCB});
  ASSERT_TRUE(server->SendToken(0x0B050013u, pid, submit.data(), static_cast<uint32_t>(submit.size()), 0, nullptr,
                                nullptr));
  Send(ReportToken());

  // Synchronous processing converts inside the poll. Every poll takes the submissions that have
  // arrived, so the submission may come in an earlier poll than the report's surface.
  const tpRenderingStagesData* results = nullptr;
  std::vector<tpVulkanAPITrace> submissions;
  std::vector<uint64_t> commandBuffers;
  ASSERT_TRUE(Eventually([&] {
    if (tprofiler_PollRenderingStagesTrace(&results) != tpResultSuccess) return false;
    for (size_t i = 0; i < results->numContexts; ++i) {
      const tpRenderingStagesContext& c = results->contexts[i];
      EXPECT_EQ(c.pid, pid);
      EXPECT_EQ(c.contextID, kDevice);
      for (size_t s = 0; s < c.numVulkanAPITraces; ++s) {
        submissions.push_back(c.vulkanAPITraces[s]);
        const tpVulkanAPITrace& t = c.vulkanAPITraces[s];
        commandBuffers.insert(commandBuffers.end(), t.commandBuffers, t.commandBuffers + t.numCommandBuffers);
      }
    }
    return results->numContexts > 0 && results->contexts[0].numSurfaces > 0;
  }));
  ASSERT_EQ(results->numContexts, 1u);
  ExpectTheReportsSurface(results->contexts[0]);
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].submissionID, kSubmit);
  EXPECT_EQ(submissions[0].queue, 0x51u);
  EXPECT_EQ(submissions[0].threadID, 555u);
  EXPECT_EQ(submissions[0].numCommandBuffers, 1u);
  EXPECT_EQ(commandBuffers, std::vector<uint64_t>{0xCBu});

  // The next poll reuses the record and reports only what arrived since.
  const tpRenderingStagesData* again = nullptr;
  ASSERT_EQ(tprofiler_PollRenderingStagesTrace(&again), tpResultSuccess);
  EXPECT_EQ(again, results);
  EXPECT_EQ(again->numContexts, 0u);

  // The layer confirms the end of its capture; the stop then needs no wait.
  SendFinished();
  ASSERT_EQ(tprofiler_StopRenderingStagesTrace(&results), tpResultSuccess);
  EXPECT_EQ(results->numContexts, 0u);
  EXPECT_TRUE(Eventually([this] { return !cache->IsGpuScopeEnabled(); }));
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning, "Timed out while waiting for final trace data from process ID " +
                                                          std::to_string(pid) + "."),
            0u);
  EXPECT_EQ(tprofiler_PollRenderingStagesTrace(&results), tpResultInvalidState);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(tprofiler_FreeRenderingStagesData(), tpResultSuccess);
}

TEST_F(ProfilerLiveTrace, DrawcallTraceSplitsTheReportsDrawcallsAndAsksForItsMetrics) {
  ASSERT_EQ(tprofiler_SelectProcess(pid, 5000), tpResultSuccess);
  const uint32_t ids[] = {4097};
  // The start succeeds although the metric cannot be enabled. The failure shows up only as one
  // error in the client log and as an empty metric list in the results.
  ASSERT_EQ(tprofiler_StartDrawcallTrace(ids, 1), tpResultSuccess);
  // No metric service knows the id yet: the trace runs without its values.
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Could not enable metric ID 4097 for process " +
                                                        std::to_string(pid) + "."),
            1u);
  EXPECT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultInvalidState);

  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Tgl, 17);
  GpuScopeSurface surface;
  surface.width = 16;
  surface.height = 16;
  surface.numBins = 1;
  // Begin and draw come in pairs: 600 to 1200 ticks and 1200 to 1800 ticks, or 1 to 2 and 2 to 3
  // microseconds, inside a render stage from 1 to 4. That makes the two drawcalls expected below.
  chunk.Header({{0, 0}, {5, 1}})
      .Surface(surface)
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, {600, 0})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, {600, 0})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, {1200, 1})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeBegin, {1200, 1})
      .Drawcall(TglGpuScopeStageRender, TglGpuScopeDrawtypeDraw, {1800, 2})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, {2400, 3});
  Send(lumagrid::testing::MakeVkReportToken(chunk.Bytes(), {kDevice, 0xCB, kSubmit, 2}));

  const tpDrawcallData* results = nullptr;
  ASSERT_TRUE(Eventually([&] { return tprofiler_PollDrawcallTrace(&results) == tpResultSuccess && results->numContexts > 0; }));
  const tpDrawcallContext& c = results->contexts[0];
  EXPECT_EQ(c.pid, pid);
  EXPECT_EQ(c.contextID, kDevice);
  // The chunk carries no end-of-frame marker, so both drawcalls fall into a single frame.
  ASSERT_EQ(c.numFrames, 1u);
  EXPECT_EQ(c.frames[0].numDrawcalls, 2u);
  EXPECT_EQ(results->numMetrics, 0u);
  EXPECT_EQ(results->metricIDs, nullptr);

  SendFinished();
  ASSERT_EQ(tprofiler_StopDrawcallTrace(&results), tpResultSuccess);
  // The client log is kept for the whole process and is not cleared between tests. A count of
  // exactly 1 works because no other test in this file uses metric 4097.
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Could not disable metric ID 4097 for process " +
                                                        std::to_string(pid) + "."),
            1u);
  EXPECT_EQ(tprofiler_FreeDrawcallData(), tpResultSuccess);
  EXPECT_EQ(tprofiler_PollDrawcallTrace(&results), tpResultInvalidState);
}

// While all processes are selected, a process whose final retrieval fails (it never sent data) is
// skipped: the processes after it still deliver theirs.
TEST_F(LayerServer, WhileAllAreSelectedAFailedRetrievalSkipsOnlyThatProcess) {
  TProfiler::TProfilerAPI api;
  ASSERT_EQ(api.Initialize(ClientLog::Config(/*synchronous=*/true), nullptr), tpResultSuccess);
  const char* name = nullptr;
  ASSERT_EQ(api.GetProcessNameByID(pid, 5000, &name), tpResultSuccess);
  // Known to the tracker and ordered before this process, but without a connection or data.
  api.Tracker()->OnApplicationConnected(1, "silent", "");
  ASSERT_EQ(api.SelectProcess(-1, 0), tpResultSuccess);
  ASSERT_EQ(api.StartRenderingStagesTrace(), tpResultSuccess);
  ASSERT_TRUE(Eventually([this] { return cache->IsGpuScopeEnabled(); }));
  // Synchronous processing leaves the data callback unused: here it tells when the report has come.
  std::atomic<int> buffers{0};
  api.Tracker()->SetScopeDataCallback([&buffers] { ++buffers; });
  Send(ReportToken());
  SendFinished();
  ASSERT_TRUE(Eventually([&] { return buffers.load() == 1; }));

  const tpRenderingStagesData* results = nullptr;
  ASSERT_EQ(api.StopRenderingStagesTrace(&results), tpResultSuccess);
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->numContexts, 1u);
  EXPECT_EQ(results->contexts[0].pid, pid);
  ExpectTheReportsSurface(results->contexts[0]);
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Unsuccessful trace for process ID 1."), 0u);
  EXPECT_EQ(api.Shutdown(), tpResultSuccess);
}

// A metric service whose lookup of the active metrics, made while a retrieval processes a buffer, waits
// until the test lets it go on.
class HeldProcessing : public TProfiler::MetricService {
 public:
  std::vector<TRV::GPUGLMetric*> GetMetricsActive(uint32_t, uint32_t) override {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [this] { return released_; });
    return {};
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// The final retrieval holds the finish bookkeeping only to read and reset it: while it processes, the
// collector's receive thread takes the next capture-finished report and the data after it at once.
TEST_F(LayerServer, TheFinalRetrievalLeavesTheReceiveThreadFreeWhileItProcesses) {
  auto owned = std::make_unique<HeldProcessing>();
  HeldProcessing* held = owned.get();
  TProfiler::DvxShimConnectionTracker tracker(std::move(owned));
  std::atomic<int> buffers{0};
  tracker.SetScopeDataCallback([&buffers] { ++buffers; });
  std::shared_ptr<TProfiler::ProcessInfo> info;
  ASSERT_TRUE(Eventually([&] { return tracker.IsProcessConnected(pid, info); }));
  ASSERT_TRUE(tracker.BeginScopeTrace(static_cast<uint32_t>(pid), /*rendering stages*/ 6));
  ASSERT_TRUE(Eventually([this] { return cache->IsGpuScopeEnabled(); }));
  Send(ReportToken());
  SendFinished();
  ASSERT_TRUE(Eventually([&] { return buffers.load() == 1; }));

  std::future<bool> retrieval = std::async(std::launch::async, [&tracker, this] {
    TRV::TraceData data;
    return tracker.GetFinalScopeTraceResults(static_cast<uint32_t>(pid), data, 10000);
  });
  const bool processing = held->WaitEntered();
  if (processing) {
    SendFinished();
    Send(ReportToken());
    EXPECT_TRUE(Eventually([&] { return buffers.load() == 2; }, 5s)) << "the receive thread waits for the retrieval";
  }
  held->Release();
  EXPECT_TRUE(retrieval.get());
  ASSERT_TRUE(processing);
  tracker.SetScopeDataCallback(nullptr);
}

// The collector's connection thread ends with its first ready peer, so the record of a connection
// that has ended is reclaimed by the retrievals: once its last data has been handed out, not before.
TEST_F(LayerServer, ARetrievalReclaimsTheRecordOfAConnectionThatEnded) {
  TProfiler::DvxShimConnectionTracker tracker;
  std::atomic<int> buffers{0};
  tracker.SetScopeDataCallback([&buffers] { ++buffers; });
  std::shared_ptr<TProfiler::ProcessInfo> info;
  ASSERT_TRUE(Eventually([&] { return tracker.IsProcessConnected(pid, info); }));
  ASSERT_TRUE(tracker.BeginScopeTrace(static_cast<uint32_t>(pid), /*rendering stages*/ 6));
  ASSERT_TRUE(Eventually([this] { return cache->IsGpuScopeEnabled(); }));
  Send(ReportToken());
  ASSERT_TRUE(Eventually([&] { return buffers.load() == 1; }));
  TGLConnection::Destroy();
  ASSERT_TRUE(Eventually([&] { return !tracker.IsProcessConnected(pid, info); }));

  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  EXPECT_TRUE(tracker.CopyVulkanAPITraceResults(static_cast<uint32_t>(pid), submits)) << "reclaimed with data unread";
  TRV::TraceData data;
  ASSERT_TRUE(tracker.CopyCaptureBufferAndProcessTraceResults(static_cast<uint32_t>(pid), data));
  ASSERT_EQ(data.contexts.size(), 1u);
  EXPECT_TRUE(Eventually([&] {
    TRV::TraceData none;
    tracker.CopyCaptureBufferAndProcessTraceResults(static_cast<uint32_t>(pid), none);
    return !tracker.CopyVulkanAPITraceResults(static_cast<uint32_t>(pid), submits);
  })) << "never reclaimed";
  tracker.SetScopeDataCallback(nullptr);
}

size_t CountSurfaces(const tpRenderingStagesData& r) {
  size_t n = 0;
  for (size_t c = 0; c < r.numContexts; ++c) {
    const tpRenderingStagesContext& context = r.contexts[c];
    for (size_t s = 0; s < context.numSurfaces; ++s) {
      // Read every array a surface reaches, as the data source does.
      const tpRenderingStagesSurface& surface = context.surfaces[s];
      // The stages sent here are a load and a render, both with a type other than zero, so a zero
      // would point to memory that no longer holds a stage.
      for (size_t i = 0; i < surface.numStages; ++i) EXPECT_NE(surface.stages[i].type, 0u);
      for (size_t i = 0; i < surface.numCmdBufferFlags; ++i) (void)surface.cmdBufferFlags[i];
      ++n;
    }
  }
  return n;
}

// The data source's poller holds the API lock across a poll, its reading of the results and the free,
// while the layer's device creation starts traces: no result is freed under the reader, none is lost.
TEST_F(ProfilerLiveTrace, APollerHoldingTheApiLockNeverSeesResultsFreedUnderIt) {
  // Initialises again on top of the fixture's synchronous setup, to have results converted by a
  // worker while the poller reads. One shutdown in TearDown still suffices.
  tpConfig config = ClientLog::Config(/*synchronous=*/false);
  ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  ASSERT_EQ(tprofiler_SelectProcess(pid, 5000), tpResultSuccess);
  std::atomic<bool> stop{false};
  std::atomic<size_t> polled{0};
  std::thread poller([&] {
    while (!stop.load()) {
      {
        // The mutex is recursive, so API functions called under it can lock it again on this
        // thread. Holding it from the poll to the free keeps a start or stop on the main thread
        // from touching the record in between.
        std::lock_guard<std::recursive_mutex> lock(TProfiler::ApiMutex());
        const tpRenderingStagesData* r = nullptr;
        if (tprofiler_PollRenderingStagesTrace(&r) == tpResultSuccess && r->numContexts > 0) {
          polled += CountSurfaces(*r);
          tprofiler_FreeRenderingStagesData();
        }
      }
      // Sleeps after the lock's scope has closed, which gives the main thread the chance to get
      // its start and stop in.
      std::this_thread::sleep_for(1ms);
    }
  });
  constexpr int kTraces = 5, kReports = 5;
  size_t stopped = 0;
  for (int t = 0; t < kTraces; ++t) {
    ASSERT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultSuccess);
    // Read before any report of this trace is sent, so a higher count proves that the poller got
    // at least one of them.
    const size_t before = polled.load();
    for (int i = 0; i < kReports; ++i) Send(ReportToken());
    // Let the poller read some of this trace's results before the stop takes the rest.
    EXPECT_TRUE(Eventually([&] { return polled.load() > before; }));
    SendFinished();
    const tpRenderingStagesData* r = nullptr;
    ASSERT_EQ(tprofiler_StopRenderingStagesTrace(&r), tpResultSuccess);
    // Read without the lock: with the trace stopped, the poller's poll fails and does not reach
    // its free until the next start, which comes after this count.
    stopped += CountSurfaces(*r);
  }
  stop = true;
  poller.join();
  // Each report holds one surface, so 5 traces of 5 reports give 25. How they split between poller
  // and stop depends on timing, but the sum must not: less means a lost result, more a result
  // delivered twice.
  EXPECT_EQ(polled.load() + stopped, size_t{kTraces * kReports});
}

// Replays a temporary capture file with one report in it. The tests initialise the profiler
// themselves and then call Request, at most once each, because a promise hands out its future only
// once.
class ProfilerReplayTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkstemp replaces the X characters in place. The descriptor is
    // closed at once since the file is written through its path.
    char name[] = "/tmp/lumagrid_profiler_captureXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    lumagrid::testing::CaptureBufferWriter file(kFilePid, /*vulkanLayer=*/true, 0);
    file.Append(ReportToken());
    ASSERT_TRUE(file.Save(path));
  }
  // Opens the gate first, so that no load callback is still blocked when the profiler shuts down.
  // The results of shutdown and unlink are ignored because a test may already have done either.
  void TearDown() override {
    Release();
    tprofiler_Shutdown();
    unlink(path.c_str());
  }
  // The replayed process stays connected until the test releases the load callback.
  void Request() {
    // A shared future, because the callback lambda captures it by value and has to stay copyable;
    // a plain std::future can only be moved.
    std::shared_future<void> gate = release.get_future().share();
    ASSERT_EQ(tprofilerinternal_SetTraceTestFile(path.c_str(), "replay",
                                                 [this, gate](const std::string& p) {
                                                   // Reports the load before blocking, so the test can
                                                   // go on while the callback still holds the replayed
                                                   // process.
                                                   loaded.set_value(p);
                                                   gate.wait();
                                                 }),
              tpResultSuccess);
  }

  void Release() {
    // Setting a promise twice throws, and both a test and TearDown may call this, hence the flag.
    if (!released) release.set_value();
    released = true;
  }

  // Written into the file as its process id, so the results must name 77 and not the process
  // running the test.
  static constexpr uint32_t kFilePid = 77;
  bool released = false;
  std::string path;
  std::promise<std::string> loaded;
  std::promise<void> release;
};

TEST_F(ProfilerReplayTrace, ReplaysACaptureWithoutSelectionAndDeliversItAtTheStop) {
  tpConfig config = ClientLog::Config();
  ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  Request();
  // Succeeds with no process selected, because the pending replay request takes the place of a
  // selection.
  ASSERT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultSuccess);
  auto done = loaded.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), path);

  // Whatever the worker converted meanwhile and the final retrieval both arrive with the stop.
  const tpRenderingStagesData* results = nullptr;
  // The gate is still closed here, so the replayed process is connected during the stop.
  ASSERT_EQ(tprofiler_StopRenderingStagesTrace(&results), tpResultSuccess);
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->numContexts, 1u);
  EXPECT_EQ(results->contexts[0].pid, static_cast<int32_t>(kFilePid));
  ExpectTheReportsSurface(results->contexts[0]);
  // The file holds the report alone. The live test found one API trace only because it also sent a
  // queue submission.
  EXPECT_EQ(results->contexts[0].numVulkanAPITraces, 0u);

  EXPECT_EQ(tprofiler_FreeRenderingStagesData(), tpResultSuccess);
  // The free empties the record but leaves it readable, so the old pointer now shows zero
  // contexts.
  EXPECT_EQ(results->numContexts, 0u);
  // The request served one trace: the next start needs a selected process again.
  EXPECT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultInvalidState);
}

TEST_F(ProfilerReplayTrace, ACaptureThatFailsToLoadRefusesTheStart) {
  tpConfig config = ClientLog::Config();
  ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  // The file goes before the request is made. The request itself is still accepted, and the
  // missing file shows only when the start tries to load it.
  unlink(path.c_str());
  Request();
  EXPECT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultInvalidArgument);
  // The path is unique to this test, so the exact count holds even though the log covers the whole
  // process.
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Failed to load saved trace file '" + path + "'"), 1u);
  const tpRenderingStagesData* results = nullptr;
  // The refused start leaves no trace behind that could be polled.
  EXPECT_EQ(tprofiler_PollRenderingStagesTrace(&results), tpResultInvalidState);
}

TEST_F(ProfilerReplayTrace, ShutdownEndsATraceThatWasNeverStopped) {
  tpConfig config = ClientLog::Config();
  ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  Request();
  ASSERT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultSuccess);
  ASSERT_EQ(loaded.get_future().wait_for(5s), std::future_status::ready);
  // Lets the callback return before the shutdown. The trace itself is still running, as nothing
  // has stopped it.
  Release();
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  const tpRenderingStagesData* results = nullptr;
  EXPECT_EQ(tprofiler_PollRenderingStagesTrace(&results), tpResultInvalidState);
}

}  // namespace
}  // namespace lumagrid::profiler_test
