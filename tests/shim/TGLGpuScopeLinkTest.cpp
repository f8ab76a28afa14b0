// A monitor set joined to the real state cache and stream server as start-up joins them, driven by a
// TSTREAM client the way the collector drives it: counters, enable, a completed monitor's report, disable and the end token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "tests/shim/FakeGpuScopeDriver.h"
#include "tests/shim/LayerServerFixture.h"

namespace lumagrid::testing {
namespace {

class GpuScopeOverTheLink : public LayerServerTest {
 protected:
  void SetUp() override {
    LayerServerTest::SetUp();
    driver.Install();
    InstallLayerServices();  // as start-up does
    Cache()->SetGpuScopeSupported(TGLGpuScope::IsGpuScopeSupported());
    Cache()->RegisterDevice(device);
    scope = TGLGpuScope::GetGpuScope(device);
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(1);
  }

  static void SendCounter(TStreamClient& client, uint32_t group, uint32_t countable) {
    TSTREAMGpuScopeCounterPayload counter{};
    counter.enable = 1;
    counter.group = group;
    counter.countable = countable;
    ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 1, &counter, sizeof counter));
  }

  FakeGpuScopeDriver driver;
  const VkDevice device = H<VkDevice>(0x5000000A1);
  const VkCommandBuffer cb = H<VkCommandBuffer>(0xCB);
  const VkCommandPool pool = H<VkCommandPool>(0x70);
  const VkQueue queue = H<VkQueue>(0x9);
  const VkFence fence = H<VkFence>(0xF);
  TGLGpuScope* scope = nullptr;
};

TEST_F(GpuScopeOverTheLink, ClientConfiguresEnablesReceivesReportsAndTheEnd) {
  TStreamClient client;
  Connect(client);
  SendCounter(client, 0, 0);
  SendCounter(client, 27, 0);
  TSTREAMGpuScopeApiEnablePayload enable{sizeof enable, TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS};
  ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, 0, &enable, sizeof enable));
  ReportClients(client);  // every token before it has been handled

  Cache()->EnableGpuScope(device);  // what the device's next present or creation does
  ASSERT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeEnabled);
  EXPECT_EQ(driver.Groups(), (std::vector<uint32_t>{0, 27}));

  scope->TrackPrimaryCommandBuffers(pool, 1, &cb);
  scope->PostBeginCommandBuffer(cb);
  scope->PreEndCommandBuffer(cb);
  scope->PreVkQueueSubmit(queue, fence, 1, &cb);
  const std::vector<uint8_t> chunk = Chunk(17, 2, 24);
  driver.MakeReady(H<TglGpuScopeMonitor>(1), chunk);
  scope->OnCommandBufferCompleted(cb, 77);

  Token report = Read(client);
  ASSERT_EQ(report.header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT);
  EXPECT_EQ(report.header.instance, 0x000000A1u);
  ASSERT_EQ(report.payload.size(), sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK) + chunk.size());
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head;
  std::memcpy(&head, report.payload.data(), sizeof head);
  EXPECT_EQ(head.gpuScopeMode, TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS);  // the state cache's mode
  EXPECT_EQ(head.device, 0x5000000A1u);
  EXPECT_EQ(head.commandBuffer, 0xCBu);
  EXPECT_EQ(head.callIndex, 77u);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), report.payload.begin() + sizeof head));

  ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE));
  ReportClients(client);
  Cache()->EnableGpuScope(device);
  Token finished = Read(client);
  EXPECT_EQ(finished.header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);
  EXPECT_EQ(finished.header.instance, uint32_t(getpid()));
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  EXPECT_EQ(scope->GetGroupCounterPairCount(), 0u);  // the client sends its counters again next time
}

}  // namespace
}  // namespace lumagrid::testing
