// Start-up inside one process: the profiler core's log lines under the layer's tag, and the
// once-per-process part of InitializeProfiler with the real profiler core and collector against the
// layer's own stream server.
#include <gtest/gtest.h>

#include <string>

#include "core/plugins/gputgl/shim/ProfilerStartup.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"

namespace {

using lumagrid::platform::LogCapture;

constexpr const char* kTag = "TRV.VulkanShim";

TEST(ProfilerLog, LevelsMapToAndroidPrioritiesUnderTheLayerTag) {
  struct Case {
    tpLogLevel level;
    int priority;
  };
  const Case cases[] = {
      {tpLogLevelInfo, ANDROID_LOG_INFO},   {tpLogLevelWarning, ANDROID_LOG_WARN},
      {tpLogLevelError, ANDROID_LOG_ERROR}, {3, ANDROID_LOG_DEBUG},
      {7, ANDROID_LOG_DEBUG},               {0xFFFFFFFFu, ANDROID_LOG_DEBUG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    LogCapture capture;
    InAppTProfilerLog(c.level, "Collector", "connected");
    ASSERT_EQ(capture.Records().size(), 1u);
    EXPECT_TRUE(capture.Contains(kTag, "Collector: connected", c.priority));
  }
}

TEST(ProfilerLog, MissingTagOrMessageIsWrittenEmpty) {
  LogCapture capture;
  InAppTProfilerLog(tpLogLevelError, nullptr, nullptr);
  EXPECT_TRUE(capture.Contains(kTag, ": ", ANDROID_LOG_ERROR));
}

// No driver profiling entry point: the layer warns once and runs without GPU-scope data; the first
// call returns only once the in-process collector is connected, and the second starts nothing again.
TEST(InitializeProfilerTest, RunsOnceAndReturnsWithTheCollectorConnected) {
  LogCapture capture;
  const TrvInitInfo info{2, nullptr};
  ASSERT_EQ(InitializeProfiler(&info), 1);
  TGLConnection* server = TGLConnection::GetConnection();
  ASSERT_NE(server, nullptr);
  EXPECT_GE(TGLStateCache::GetCache()->GetConnectionState(), TGLConnected);
  EXPECT_FALSE(TGLStateCache::GetCache()->IsGpuScopeSupported());
  EXPECT_FALSE(TGLStateCache::GetCache()->HasDcvsControl());

  EXPECT_EQ(InitializeProfiler(&info), 1);
  EXPECT_EQ(TGLConnection::GetConnection(), server);
  EXPECT_EQ(capture.CountContaining("Unable to find the Profiler GetProcAddress function. Some Vulkan metrics will "
                                    "be unavailable."),
            1u);
  EXPECT_EQ(capture.CountContaining("did not connect"), 0u);
  EXPECT_EQ(capture.CountContaining("tprofiler_Init returned"), 0u);
}

TEST(InitializeProfilerTest, NullInfoFailsWithoutStartingAnything) {
  EXPECT_EQ(InitializeProfiler(nullptr), 0);
  EXPECT_FALSE(g_layerInitialized.load());
  EXPECT_EQ(TGLConnection::GetConnection(), nullptr);
}

}  // namespace
