// The collector against the layer's real stream server in the same process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "collector/DVXShimConnection.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "testing/wait/Eventually.h"
#include "tests/collector/CollectorTestSupport.h"

namespace lumagrid::collector_test {
namespace {

using TRV::DVXShimConnection;

// Runs the collector and the layer's stream server in one process and drives them through a whole
// session. The test fills the state cache, starts the server and lets a collector connect. It then
// checks both directions: capture requests show up in the cache, and tokens sent through the
// server come out of the collector's scrape calls. Both ends of the link meet in the process-wide
// cache and connection, so the collector is torn down first and the server last.
VkDevice Dev(uint64_t handle) { return reinterpret_cast<VkDevice>(handle); }
TGLStateCache* Cache() { return TGLStateCache::GetCache(); }

// The server publishes what the collector asked for only through its state cache, so poll it.
using lumagrid::testing::Eventually;

TEST(CollectorLayerLink, IdentifiesControlsAndReceivesFromTheLayersServer) {
  Cache()->SetRenderString("Corvane (TM) 640");
  Cache()->SetGpuScopeSupported(true);
  Cache()->RegisterDevice(Dev(0x1000));
  ASSERT_TRUE(TGLConnection::Create());
  const uint32_t pid = static_cast<uint32_t>(getpid());
  RecordingDelegate delegate;
  // In this process, without a shim port: only the layer's address is tried.
  auto collector = std::make_unique<DVXShimConnection>(&delegate, &delegate, DVXShimConnection::Target{pid, 0});
  ASSERT_TRUE(delegate.WaitFor("connected " + std::to_string(pid) + " " + program_invocation_short_name +
                               " | Corvane (TM) 640"));

  collector->BeginCapture(pid, 1, 6, false);
  EXPECT_TRUE(Eventually([] { return Cache()->IsGpuScopeEnabled() && Cache()->GetGpuScopeMode() == 1; }));

  // A report and a vkQueueSubmit record as the layer sends them.
  const auto report = ReportPayload(0x1000, 8, 0x5A);
  ASSERT_TRUE(TGLConnection::GetConnection()->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 0x1000,
                                                        report.data(), static_cast<uint32_t>(report.size()), 0,
                                                        nullptr, nullptr));
  const auto submit = QueueSubmitPayload(9, 0x1000, 0x77, 1, {0xCB});
  ASSERT_TRUE(TGLConnection::GetConnection()->SendToken(0x0B050013u, pid, submit.data(),
                                                        static_cast<uint32_t>(submit.size()), 0, nullptr, nullptr));
  ASSERT_TRUE(delegate.WaitFor("buffer " + std::to_string(pid)));
  TRV::DvxScopeBufferData out;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(pid, &out));
  ASSERT_EQ(out.size, sizeof(CaptureHeader) + sizeof(TSTREAMHeader) + report.size());
  EXPECT_EQ(TStreamLoad<CaptureHeader>(out.data).marker, CAPTURE_HEADER_MARKER_VULKAN);
  out.lock.unlock();

  // The submit record was sent after the report and may still be on its way.
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  EXPECT_TRUE(Eventually([&] {
    collector->ScrapeThenFlushVulkanAPITraceData(pid, submits);
    return !submits.empty();
  }));
  ASSERT_EQ(submits[0x1000].size(), 1u);
  EXPECT_EQ(submits[0x1000][0].commandBuffers, std::vector<uint64_t>{0xCB});

  collector->EndCapture(pid);
  EXPECT_TRUE(Eventually([] { return !Cache()->IsGpuScopeEnabled(); }));

  const auto start = std::chrono::steady_clock::now();
  collector.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(Eventually([] { return Cache()->GetConnectionState() == TGLListening; }));
  TGLConnection::Destroy();
}

}  // namespace
}  // namespace lumagrid::collector_test
