// The data source against the real profiler C API, fed by the layer's own stream server in this
// process: what the layer streams during a session reaches the trace as events, and the last stop ends
// the profiler trace.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "collector/DVXShimConnection.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "gpuscope/GPUScopeTypes.h"
#include "perfetto/gpudataproducer/src/TPerfettoRenderingStagesDataProducer.h"
#include "platform/perfetto/TraceService.h"
#include "profiler/include/tprofiler.h"
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/collector/CollectorTestSupport.h"
#include "tests/gpudataproducer/DataSourceTestSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace GPUScopeAPI;
using DataSource = GpuRenderingStagesDataSource;
using lumagrid::datasource_test::Eventually;
using lumagrid::datasource_test::SessionPackets;
using lumagrid::platform::TraceService;
using lumagrid::trace_decoder::ProtoMessage;
using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;

// Runs one rendering-stages session from start to stop inside a single process. The test prepares
// the state cache and stream server, attaches the profiler to its own process, then starts a trace
// session through the service. Tokens sent by the server pass through the profiler to the data
// source, and the test decodes the resulting packets by field number. Each setup step builds on
// the one before it. These two ids are written into the tokens and looked for again in the
// packets.
constexpr uint64_t kDevice = 0xD0;
constexpr uint32_t kSubmit = 42;

// A report of one command buffer: a surface with a render stage, its GPU ticks tied to the time of day
// `cpuMicros` at tick 0 (600 ticks per microsecond).
std::vector<uint8_t> ReportToken(uint64_t cpuMicros) {
  GpuScopeChunkWriter chunk(GpuScopeStreamKind::Tgl, 17);
  lumagrid::testing::GpuScopeSurface surface;
  surface.width = 64;
  surface.height = 32;
  surface.renderTargets = 1;
  surface.colorBits = 32;
  surface.renderMode = 1;
  surface.extra = {0xCB, 0, 0x88, 0};
  // The chunk declares two counters, so each stage record carries two values, the first being the
  // GPU tick. The stage header at 6000 ticks lies 10 µs after the sync, the footer at 12000 ticks
  // 20 µs after it. The sync time is split into seconds and nanoseconds: 5,000,250 µs gives 5 s
  // and 250,000 ns. The nanosecond product stays below 10^9, so it fits 32 bits.
  chunk.Header({{0, 0}, {5, 1}})
      .TimeSync(4, cpuMicros / 1000000, static_cast<uint32_t>(cpuMicros % 1000000) * 1000, 0)
      .Surface(surface)
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventHeader, {10 * 600, 1})
      .Stage(TglGpuScopeStageRender, TglGpuScopeEventFooter, {20 * 600, 2});
  return lumagrid::testing::MakeVkReportToken(chunk.Bytes(), {kDevice, 0xCB, kSubmit, 1});
}

TEST(RenderStagesDataSourceLive, LayerDataDuringASessionBecomesEventsAndTheLastStopEndsTheTrace) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  cache->SetRenderString("Corvane (TM) 640");
  cache->SetGpuScopeSupported(true);
  cache->RegisterDevice(reinterpret_cast<VkDevice>(kDevice));
  ASSERT_TRUE(TGLConnection::Create());
  TRV::DVXShimConnection::SetInProcessTcpPort(0);  // the layer's socket only, never a shared TCP port
  tpConfig config{};  // asynchronous processing, as the layer asks for
  ASSERT_EQ(tprofiler_Init(&config, nullptr), tpResultSuccess);
  const int32_t pid = getpid();
  ASSERT_EQ(tprofiler_SelectProcess(pid, 5000), tpResultSuccess);
  ASSERT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultSuccess);
  ASSERT_TRUE(Eventually([cache] { return cache->IsGpuScopeEnabled(); }));

  perfetto::TracingInitArgs args;
  args.backends = perfetto::kSystemBackend;
  perfetto::Tracing::Initialize(args);
  DataSource::RegisterAsPerfettoDataSource("gpu.renderstages");
  lumagrid::platform::TraceSessionConfig session;
  session.data_source = "gpu.renderstages";
  const uint64_t id = TraceService::Get().StartSession(session);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(DataSource::SessionsOutstanding());
  const uint64_t tod = DataSource::sStartOfTraceTODMicroseconds;
  const uint64_t boot = DataSource::sStartOfTraceMonotonicNanoseconds;

  TGLConnection* server = TGLConnection::GetConnection();
  auto submit = lumagrid::collector_test::QueueSubmitPayload(kSubmit, kDevice, 0x51, 1, {0xCB});
  // Inside the session: a session writes only the submissions of its own time.
  const uint64_t submitTimes[2] = {tod + 100, tod + 1100};
  std::memcpy(submit.data() + offsetof(TSTREAMVkApiCallHeader, beginMicros), submitTimes, sizeof(submitTimes));
  ASSERT_TRUE(server->SendToken(0x0B050013u, pid, submit.data(), static_cast<uint32_t>(submit.size()), 0, nullptr,
                                nullptr));
  const uint64_t syncMicros = tod + 1000;
  const auto report = ReportToken(syncMicros);
  TSTREAMHeader header;
  std::memcpy(&header, report.data(), sizeof(header));
  ASSERT_TRUE(server->SendToken(&header, report.data() + sizeof(header), header.size, nullptr, 0));

  // Specifications, the queue submission, the surface and its render stage.
  ASSERT_TRUE(Eventually([id] { return SessionPackets(id).value_or(std::vector<ProtoMessage>()).size() >= 4; }));
  const auto finished = TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED;
  ASSERT_TRUE(server->SendToken(finished, pid, nullptr, 0, 0, nullptr, nullptr));
  TraceService::Get().StopSession(id);
  ASSERT_TRUE(TraceService::Get().WaitForSessionEnd(id, 10s));
  EXPECT_TRUE(Eventually([] { return DataSource::sOutstandingStopClosures == 0; }));
  // The end of the trace stopped the profiler's trace and the layer's GPU scope.
  const tpRenderingStagesData* results = nullptr;
  EXPECT_EQ(tprofiler_PollRenderingStagesTrace(&results), tpResultInvalidState);
  EXPECT_TRUE(Eventually([cache] { return !cache->IsGpuScopeEnabled(); }));

  std::vector<ProtoMessage> packets = SessionPackets(id).value();
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[0].VarInt(8), 0u);
  ASSERT_TRUE(packets[0].Message(53)->Message(7));

  auto queueSubmit = packets[1].Message(65);
  ASSERT_TRUE(queueSubmit);
  auto vkSubmit = queueSubmit->Message(2);
  ASSERT_TRUE(vkSubmit);
  EXPECT_EQ(vkSubmit->VarInt(1), 1000000u);  // 1,000 µs around the driver call
  EXPECT_EQ(vkSubmit->VarInt(2), static_cast<uint64_t>(pid));
  EXPECT_EQ(vkSubmit->VarInt(3), 555u);
  EXPECT_EQ(vkSubmit->VarInt(4), 0x51u);
  EXPECT_EQ(vkSubmit->VarInts(5), std::vector<uint64_t>{0xCB});
  EXPECT_EQ(vkSubmit->VarInt(6), kSubmit);
  EXPECT_EQ(packets[1].VarInt(8), boot + 100 * 1000);

  struct Expected {
    uint64_t stageId;
    uint64_t startMicros;
  };
  const Expected expected[] = {{0, syncMicros + 10}, {tpSurfaceStageTypeRender, syncMicros + 10}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const ProtoMessage& packet = packets[2 + i];
    EXPECT_EQ(packet.VarInt(8), boot + (expected[i].startMicros - tod) * 1000);
    auto event = packet.Message(53);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->VarInt(4), expected[i].stageId);
    EXPECT_EQ(event->VarInt(2), 10000u);
    EXPECT_EQ(event->VarInt(5), kDevice);
    EXPECT_EQ(event->VarInt(12), 0xCBu);
    EXPECT_EQ(event->VarInt(9), 0x88u);
    EXPECT_EQ(event->VarInt(10), kSubmit);
  }
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  TGLConnection::Destroy();
}

}  // namespace
