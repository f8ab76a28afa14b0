/*
 * Exercises the state cache through its public calls with no client attached: the frame delimiter
 * mask, the renderer string, the GPU-scope switches and the per-device state. The tests take the
 * cache from GetCache() and don't build one, so where a default is checked it is read before the
 * first setter call. Requests that need driver support or a client are expected to be refused and
 * to leave the state as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "platform/android/LogCapture.h"

namespace {

// Without a stream server: what the cache keeps by itself.
TEST(TGLStateCache, FrameDelimiterMaskDefaultsAndZeroMeansDefault) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  EXPECT_EQ(cache->GetFrameDelimiters(), 0x1001u);
  cache->SetFrameDelimiters(0x4);
  EXPECT_TRUE(cache->CheckFrameDelimiter(0x4));
  // Setting a mask replaces the old one: bit 0, part of the default 0x1001, no longer counts once
  // the mask is 0x4.
  EXPECT_FALSE(cache->CheckFrameDelimiter(0x1));
  cache->SetFrameDelimiters(0);
  EXPECT_EQ(cache->GetFrameDelimiters(), 0x1001u);
}

TEST(TGLStateCache, RendererStringKeepsAtMost255Characters) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  char renderer[300];
  cache->GetRenderString(renderer, sizeof(renderer));
  EXPECT_STREQ(renderer, "Corvane (TM)");
  // 400 characters go in and 255 come out. The 300-byte buffer has room for more, so the cut is
  // the cache's own limit.
  cache->SetRenderString(std::string(400, 'r').c_str());
  cache->GetRenderString(renderer, sizeof(renderer));
  EXPECT_EQ(std::string(renderer), std::string(255, 'r'));
  // A short string after a long one must not leave the tail of the earlier text behind.
  cache->SetRenderString("llvmpipe");
  cache->GetRenderString(renderer, sizeof(renderer));
  EXPECT_STREQ(renderer, "llvmpipe");
}

TEST(TGLStateCache, GpuScopeRequestsAreRefusedWithoutDriverSupport) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  lumagrid::platform::LogCapture log;
  // Mode and enable are refused separately, each with its own log line, and the getters still
  // report 0 and false.
  cache->GpuScopeAPISetMode(5);
  cache->GpuScopeAPIEnable(true);
  EXPECT_EQ(cache->GetGpuScopeMode(), 0u);
  EXPECT_FALSE(cache->IsGpuScopeEnabled());
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "Trying to use GpuScope when is not supported", 5));
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "Trying to enable GpuScope when is not supported", 5));
}

TEST(TGLStateCache, FramesAndRequestsNeedARegisteredDeviceAndAClient) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  VkDevice device = reinterpret_cast<VkDevice>(uintptr_t{0x40});
  cache->RegisterDevice(device);
  EXPECT_FALSE(cache->RequestFrameCapture(device)) << "no client connected";
  cache->NewFrame(device);  // no stream server: not counted
  TGLStateCache::StatePerContext state;
  ASSERT_TRUE(cache->GetDeviceState(device, &state));
  EXPECT_EQ(state.frameNumber, 0u);
  EXPECT_FALSE(cache->StartCaptureImmediate());

  // Unregistering drops the whole entry, so a driver that hands out the same handle value again
  // does not bring back old state.
  cache->UnregisterDevice(device);
  EXPECT_FALSE(cache->GetDeviceState(device, &state));
  cache->RegisterDevice(device);  // a reused handle starts afresh
  ASSERT_TRUE(cache->GetDeviceState(device, &state));
  EXPECT_FALSE(state.frameRequested);
}

}  // namespace
