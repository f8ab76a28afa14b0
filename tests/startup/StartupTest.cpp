// Start-up inside one process: the profiler core's log lines under the layer's tag, and the
// once-per-process part of InitializeProfiler with the real profiler core and collector against the
// layer's own stream server.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "collector/DVXShimConnection.h"
#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/ProfilerStartup.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "testing/fake_shim/FakeShim.h"

namespace {

using lumagrid::platform::LogCapture;
using lumagrid::testing::FakeShim;

constexpr const char* kTag = "TRV.VulkanShim";
// Start-up that cannot reach its server returns well within this.
constexpr long kHalfTheBoundMs = kCollectorConnectWaitMs / 2;

// A process whose pid shares the layer's address may hold it while a test runs; start-up then says so.
bool AddressWasHeld(const LogCapture& capture) { return capture.CountContaining("cannot bind its address") != 0; }

long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// No collector started here tries the shim's fixed port, where a real shim or another test run may
// listen; a test that wants a shim port sets its own.
[[maybe_unused]] const bool kNoShimPort = (TRV::DVXShimConnection::SetInProcessTcpPort(0), true);

// The layer library stops and joins its stream server when it is unloaded; this program links the
// layer without that hook, so it does the same once its tests are done (the profiler core stays, as
// in a traced process, and its collector sees the server go).
class StopsTheServerAtTheEnd : public ::testing::Environment {
 public:
  void TearDown() override { TGLConnection::Destroy(); }
};
[[maybe_unused]] ::testing::Environment* const kStopsTheServer =
    ::testing::AddGlobalTestEnvironment(new StopsTheServerAtTheEnd);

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
// call returns once a client (the in-process collector) has connected, and the second starts nothing again.
TEST(InitializeProfilerTest, RunsOnceAndReturnsOnceAClientConnected) {
  LogCapture capture;
  const TrvInitInfo info{2, nullptr};
  ASSERT_EQ(InitializeProfiler(&info), 1);
  if (AddressWasHeld(capture)) GTEST_SKIP() << "another process holds this process's layer address";
  TGLConnection* server = TGLConnection::GetConnection();
  ASSERT_NE(server, nullptr);
  // A collector of a process whose pid differs only in its last digit shares the address and may be
  // the one served first; it leaves again at once, so only the wait's end is checked here.
  EXPECT_EQ(capture.CountContaining("did not connect within"), 0u);
  EXPECT_NE(TGLStateCache::GetCache()->GetConnectionState(), TGLNotListening);
  EXPECT_FALSE(TGLStateCache::GetCache()->IsGpuScopeSupported());
  EXPECT_FALSE(TGLStateCache::GetCache()->HasDcvsControl());

  EXPECT_EQ(InitializeProfiler(&info), 1);
  EXPECT_EQ(TGLConnection::GetConnection(), server);
  EXPECT_EQ(capture.CountContaining("Unable to find the Profiler GetProcAddress function. Some Vulkan metrics will "
                                    "be unavailable."),
            1u);
  EXPECT_EQ(capture.CountContaining("tprofiler_Init returned"), 0u);
}

// Another socket holds the layer's address, so the server cannot listen and nothing can connect: the
// first instance completes at once and says why in one line, rather than waiting out the bound.
TEST(InitializeProfilerTest, SaysAtOnceThatAnotherSocketHoldsTheLayersAddress) {
  char name[32];
  TGLConnection::BuildServerName(getpid(), name, sizeof(name));
  sockaddr_un address{};
  socklen_t length = 0;
  ASSERT_TRUE(DvxSocket::BuildAbstractAddress(name, &address, &length));
  const int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  // A process whose pid shares the address may hold it already, which serves as well.
  const int bound = bind(holder, reinterpret_cast<const sockaddr*>(&address), length);
  ASSERT_TRUE(bound == 0 || errno == EADDRINUSE) << strerror(errno);

  LogCapture capture;
  const TrvInitInfo info{2, nullptr};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(InitializeProfiler(&info), 1);
  EXPECT_LT(MillisecondsSince(start), kHalfTheBoundMs) << "waited for a server that cannot listen";
  EXPECT_TRUE(capture.Contains(kTag,
                               std::string("The stream server cannot bind its address '") + name +
                                   "' (Address already in use: another socket holds it); the profiler continues "
                                   "without its collector.",
                               ANDROID_LOG_WARN));
  EXPECT_EQ(capture.CountContaining("The stream server"), 1u);
  EXPECT_EQ(capture.CountContaining("did not connect within"), 0u);
  EXPECT_TRUE(g_layerInitialized.load());
  close(holder);
}

// The listen thread cannot make its socket (no descriptor is left) and ends before it ever listened:
// start-up sees the end at once and names the step that failed.
TEST(InitializeProfilerTest, SaysAtOnceThatTheListenThreadHasEnded) {
#if defined(__SANITIZE_ADDRESS__)
  // Its checks take descriptors of their own (and report memory as unreadable without them).
  GTEST_SKIP() << "the address sanitizer needs descriptors";
#endif
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(STDERR_FILENO);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below is in use

  LogCapture capture;
  const TrvInitInfo info{2, nullptr};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto start = std::chrono::steady_clock::now();
  const int initialized = InitializeProfiler(&info);
  const long elapsedMs = MillisecondsSince(start);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(initialized, 1);
  EXPECT_LT(elapsedMs, kHalfTheBoundMs) << "waited for a listen thread that had ended";
  EXPECT_TRUE(capture.Contains(kTag,
                               "The stream server's listen thread has ended (socket: Too many open files); the "
                               "profiler continues without its collector.",
                               ANDROID_LOG_WARN));
  EXPECT_EQ(capture.CountContaining("The stream server"), 1u);
  EXPECT_EQ(capture.CountContaining("did not connect within"), 0u);
}

// The exported trace start selects this process and starts a rendering-stages trace of it. The
// collector knows a Vulkan process by its first device record, so a device is registered.
TEST(StartRenderingStageTraceTest, SelectsThisProcessAndStartsATrace) {
  int deviceObject = 0;
  TGLStateCache::GetCache()->RegisterDevice(reinterpret_cast<VkDevice>(&deviceObject));
  const TrvInitInfo info{2, nullptr};
  LogCapture capture;
  ASSERT_EQ(InitializeProfiler(&info), 1);
  if (AddressWasHeld(capture)) GTEST_SKIP() << "another process holds this process's layer address";
  startRenderingStageTrace();
  EXPECT_EQ(capture.CountContaining("tprofiler_SelectProcess returned"), 0u);

  int32_t* pids = nullptr;
  size_t count = 0;
  ASSERT_EQ(tprofiler_GetSelectedProcesses(&pids, &count), tpResultSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(pids[0], static_cast<int32_t>(getpid()));
  EXPECT_EQ(tprofiler_StartRenderingStagesTrace(), tpResultInvalidState) << "a trace runs already";
}

// Something else answers on the shim port of the in-process collector and names another process. The
// collector makes its first attempt only once the layer's server listens, and serves only this
// process: the device's selection finds this process at once rather than failing after its 2 s.
TEST(StartRenderingStageTraceTest, APeerOfAnotherProcessOnTheShimPortCannotTakeTheCollector) {
  auto impostor = FakeShim::Impostor(99999, "impostor");
  ASSERT_NE(impostor, nullptr);
  TRV::DVXShimConnection::SetInProcessTcpPort(impostor->Port());
  int deviceObject = 0;
  TGLStateCache::GetCache()->RegisterDevice(reinterpret_cast<VkDevice>(&deviceObject));
  const TrvInitInfo info{2, nullptr};
  LogCapture capture;
  ASSERT_EQ(InitializeProfiler(&info), 1);
  if (AddressWasHeld(capture)) GTEST_SKIP() << "another process holds this process's layer address";

  const auto start = std::chrono::steady_clock::now();
  startRenderingStageTrace();
  EXPECT_LT(MillisecondsSince(start), 2000) << "the selection waited out its time-out";
  EXPECT_EQ(capture.CountContaining("tprofiler_SelectProcess returned"), 0u);
  int32_t* pids = nullptr;
  size_t count = 0;
  ASSERT_EQ(tprofiler_GetSelectedProcesses(&pids, &count), tpResultSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(pids[0], static_cast<int32_t>(getpid()));
  // Its first attempt found the layer listening, so it never had to look further.
  EXPECT_EQ(impostor->Accepted(), 0);
}

TEST(StartRenderingStageTraceTest, WithoutTheProfilerTheSelectionFailureIsLogged) {
  LogCapture capture;
  startRenderingStageTrace();
  EXPECT_TRUE(capture.Contains(kTag, "tprofiler_SelectProcess returned " + std::to_string(tpResultInvalidState),
                               ANDROID_LOG_ERROR));
}

TEST(InitializeProfilerTest, NullInfoFailsWithoutStartingAnything) {
  EXPECT_EQ(InitializeProfiler(nullptr), 0);
  EXPECT_FALSE(g_layerInitialized.load());
  EXPECT_EQ(TGLConnection::GetConnection(), nullptr);
}

}  // namespace
