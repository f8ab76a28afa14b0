// The layer's own GPU-scope monitor set driving the emulator through the real loader, as the hooks
// drive it: the two sides of the driver contract together. Any contract violation ends the test; the
// report tokens the set sends carry chunks that the collector's parser reads.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "tests/emulator/ChunkRecords.h"
#include "tests/emulator/EmulatorFixture.h"

namespace lumagrid::emulator::test {
namespace {

struct Token {
  TSTREAMHeader header;
  std::vector<uint8_t> payload;
};
std::vector<Token> g_tokens;

bool RecordToken(const TSTREAMHeader* header, const void* part1, uint32_t size1, const void* part2, uint32_t size2) {
  Token t{*header, {}};
  if (part1) t.payload.insert(t.payload.end(), static_cast<const uint8_t*>(part1), static_cast<const uint8_t*>(part1) + size1);
  if (part2) t.payload.insert(t.payload.end(), static_cast<const uint8_t*>(part2), static_cast<const uint8_t*>(part2) + size2);
  g_tokens.push_back(std::move(t));
  return true;
}

uint32_t DrawcallMode() { return TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS; }

class LayerMonitorSetTest : public EmulatorTest {
 protected:
  void SetUp() override {
    Start();
    TrvInitInfo info{2, gpa_};
    TglDriverJumpTable::InitPiFunctions(GetPiJT(), &info);
    ASSERT_TRUE(TGLGpuScope::IsGpuScopeSupported());
    TGLGpuScope::SetEnvironment({RecordToken, DrawcallMode});
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(1);
    set_ = TGLGpuScope::GetGpuScope(scene_.device);
    set_->AddGroupCounterPair(0, 0);
    set_->AddGroupCounterPair(27, 0);
    set_->EnableGpuScopeApi(DrawcallMode());
  }

  void TearDown() override {
    // As at vkDestroyDevice: the set goes before the device, with every monitor it made.
    vkDeviceWaitIdle(scene_.device);
    set_->ForgetCommandBuffersFromPool(scene_.commandPool);
    TGLGpuScope::DestroyGpuScope(scene_.device);
    EmulatorTest::TearDown();
  }

  // Recording as the command-buffer hooks wrap it.
  void Record(VkCommandBuffer cb) {
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cb, &begin);
    set_->PostBeginCommandBuffer(cb);
    scene_.RecordPass(cb, 2);
    set_->PreEndCommandBuffer(cb);
    vkEndCommandBuffer(cb);
  }

  // A submission as the submit hook with clock control wraps it, then the fence-pool thread's part.
  void SubmitAndCollect(VkCommandBuffer cb, uint32_t callIndex) {
    VkFence fence = scene_.CreateFence();
    TglGpuScopeMonitor queueMonitor = set_->PreVkQueueSubmit(scene_.queue, fence, 1, &cb);
    ASSERT_EQ(scene_.Submit(cb, fence), VK_SUCCESS);
    set_->PostVkQueueSubmit(scene_.queue, fence, queueMonitor);
    ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
    set_->OnCommandBufferCompleted(cb, callIndex);
    set_->OnVkQueueCompleted(fence, callIndex);
  }

  // The one report token sent since the last call, decoded.
  ChunkRecords TakeReport(_TSTREAMTGCTXProfilerGpuScopeApiReportVK* head) {
    EXPECT_EQ(g_tokens.size(), 1u);
    if (g_tokens.empty()) return {};
    Token t = g_tokens.back();
    g_tokens.clear();
    EXPECT_EQ(t.header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT);
    EXPECT_GE(t.payload.size(), sizeof *head);
    std::memcpy(head, t.payload.data(), sizeof *head);
    return ChunkRecords::Parse(std::vector<uint8_t>(t.payload.begin() + sizeof *head, t.payload.end()));
  }

  TGLGpuScope* set_ = nullptr;
};

TEST_F(LayerMonitorSetTest, CommandBufferAndQueueMonitorsReportTheirRuns) {
  VkCommandBuffer tracked = scene_.Allocate();
  set_->TrackPrimaryCommandBuffers(scene_.commandPool, 1, &tracked);
  Record(tracked);
  SubmitAndCollect(tracked, 7);
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  ChunkRecords r = TakeReport(&head);
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(head.commandBuffer, reinterpret_cast<uint64_t>(tracked));
  EXPECT_EQ(head.callIndex, 7u);
  EXPECT_EQ(head.streamVersion, 17u);
  EXPECT_EQ(head.streamWord2, 2u);  // the counter count
  EXPECT_EQ(r.Sequence(), "F S3/1 D3/3 D3/1 D3/8 D3/2 S3/2 S3/1 D3/3 D3/1 S3/2 S5/1 S5/2");

  // Submitted again without being recorded again: the re-armed monitor measures the second run.
  SubmitAndCollect(tracked, 8);
  r = TakeReport(&head);
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(head.callIndex, 8u);
  EXPECT_EQ(r.surfaces.size(), 1u);

  // A buffer the set does not track gets a queue monitor around its submission.
  VkCommandBuffer untracked = scene_.Allocate();
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(untracked, &begin);
  scene_.RecordPass(untracked, 1);
  vkEndCommandBuffer(untracked);
  SubmitAndCollect(untracked, 9);
  r = TakeReport(&head);
  ASSERT_TRUE(r.parsed);
  EXPECT_EQ(head.commandBuffer, 0u);
  EXPECT_EQ(head.callIndex, 9u);
  ASSERT_EQ(r.surfaces.size(), 1u);
  EXPECT_EQ(r.surfaces[0].extra[0], static_cast<uint32_t>(reinterpret_cast<uint64_t>(untracked)));

  // A disable with nothing pending finishes at once.
  set_->DisableGpuScopeApi();
  ASSERT_EQ(g_tokens.size(), 1u);
  EXPECT_EQ(g_tokens[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);
  g_tokens.clear();
}

TEST_F(LayerMonitorSetTest, DisableWhileARunIsPendingFinishesOnceItIsRead) {
  VkEventCreateInfo ei{};
  ei.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
  VkEvent event = VK_NULL_HANDLE;
  ASSERT_EQ(vkCreateEvent(scene_.device, &ei, nullptr, &event), VK_SUCCESS);
  VkCommandBuffer cb = scene_.Allocate();
  set_->TrackPrimaryCommandBuffers(scene_.commandPool, 1, &cb);
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vkBeginCommandBuffer(cb, &begin);
  set_->PostBeginCommandBuffer(cb);
  vkCmdWaitEvents(cb, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0,
                  nullptr, 0, nullptr);
  scene_.RecordPass(cb, 1);
  set_->PreEndCommandBuffer(cb);
  vkEndCommandBuffer(cb);
  VkFence fence = scene_.CreateFence();
  TglGpuScopeMonitor queueMonitor = set_->PreVkQueueSubmit(scene_.queue, fence, 1, &cb);
  ASSERT_EQ(scene_.Submit(cb, fence), VK_SUCCESS);
  set_->PostVkQueueSubmit(scene_.queue, fence, queueMonitor);

  set_->DisableGpuScopeApi();
  EXPECT_TRUE(g_tokens.empty()) << "the run is still pending";
  vkSetEvent(scene_.device, event);
  ASSERT_EQ(vkWaitForFences(scene_.device, 1, &fence, VK_TRUE, 10'000'000'000ull), VK_SUCCESS);
  set_->OnCommandBufferCompleted(cb, 3);
  ASSERT_EQ(g_tokens.size(), 1u) << "no report while disabling, then the finish";
  EXPECT_EQ(g_tokens[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);
  g_tokens.clear();
  vkDestroyEvent(scene_.device, event, nullptr);
}

}  // namespace
}  // namespace lumagrid::emulator::test
