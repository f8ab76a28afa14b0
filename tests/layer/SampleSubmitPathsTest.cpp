// The sample under the real loader with our layer, the driver-profiling emulator below it and the
// validation layer below both, captured by a client from its first frames: every submission takes the
// layer's submit path (with queue clock control when the emulator offers id 66, without otherwise),
// and the program must finish cleanly with nothing reported by validation, the emulator or the
// sanitizers, while the client receives a plausible timing for every command buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {
namespace {

// The layer's server accepts a client up to a quarter of a second after the sample starts, so the
// sample runs long enough for at least kTimedFrames frames to be captured.
constexpr uint32_t kFrames = 600;
constexpr uint32_t kTimedFrames = 300;

uint64_t NowNanos() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return (uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec)) * 1000u;
}

struct Timing {
  uint32_t callIndex = 0;
  uint64_t buffer = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
};

class SampleSubmitPaths : public ::testing::TestWithParam<const char*> {
 protected:
  pid_t Start(const std::string& output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("NODEVICE_SELECT", "1", 1);
    setenv("VK_LAYER_PATH", LUMAGRID_LAYER_DIR ":/usr/share/vulkan/explicit_layer.d", 1);
    setenv("VK_INSTANCE_LAYERS",
           "VkRenderStagesProducer:VK_LAYER_LUMAGRID_driver_emulator:VK_LAYER_KHRONOS_validation", 1);
    setenv("LUMAGRID_EMULATOR_IDS", GetParam(), 1);
    setenv("LUMAGRID_EMULATOR_ABORT", "1", 1);
    setenv("VK_LOADER_DEBUG", "layer", 1);
    // The CPU driver stays loaded to the end so that the leak checker can tell its own leaks (and the
    // thread checker its own races) from ours.
    setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", 1);
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LSAN_OPTIONS", "suppressions=" LUMAGRID_LEAK_SUPPRESSIONS, 1);
    const char* tsan = getenv("TSAN_OPTIONS");
    setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + ":suppressions=" LUMAGRID_RACE_SUPPRESSIONS).c_str(), 1);
    const std::string frames = std::to_string(kFrames);
    execl(LUMAGRID_SAMPLE, "lumagrid_sample", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
};

TEST_P(SampleSubmitPaths, RunsCleanWhileEveryBufferIsTimed) {
  const std::string output = ::testing::TempDir() + "sample-submit-" + std::to_string(getpid()) + ".log";
  const pid_t sample = Start(output);
  ASSERT_GT(sample, 0);

  auto readLog = [&output] {
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    unlink(output.c_str());
    return text.str();
  };
  TStreamClient client;
  if (!client.Connect(sample, 60000)) {
    kill(sample, SIGKILL);
    waitpid(sample, nullptr, 0);
    FAIL() << "the sample never served its socket\n" << readLog();
  }
  const uint64_t captureStart = NowNanos();
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));
  std::vector<Timing> timings;
  bool started = false;
  while (true) {
    Token token;
    const TStreamClient::ReadStatus status = client.ReadToken(&token, 120000);
    if (status == TStreamClient::ReadStatus::kClosed) break;
    ASSERT_EQ(status, TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
    if (token.header.id == TSTREAM_VK_PROFILER_CAPTURE_STARTED) started = true;
    if (token.header.id != TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING) continue;
    Timing t;
    ASSERT_TRUE(token.Field(4, &t.callIndex) && token.Field(8, &t.buffer) && token.Field(16, &t.begin) &&
                token.Field(24, &t.end));
    timings.push_back(t);
  }
  const uint64_t captureEnd = NowNanos();
  int status = 0;
  ASSERT_EQ(waitpid(sample, &status, 0), sample);
  const std::string log = readLog();

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
  EXPECT_NE(log.find("rendered " + std::to_string(kFrames) + " frame(s)"), std::string::npos) << log;
  for (const char* layer : {"VkRenderStagesProducer", "VK_LAYER_LUMAGRID_driver_emulator", "VK_LAYER_KHRONOS_validation"}) {
    EXPECT_NE(log.find(std::string("Insert instance layer \"") + layer), std::string::npos) << layer << " not loaded";
  }
  for (const char* forbidden : {"Validation", "contract violation", "AddressSanitizer", "LeakSanitizer",
                                "ThreadSanitizer", "runtime error"}) {
    EXPECT_EQ(log.find(forbidden), std::string::npos) << forbidden << "\n" << log;
  }
  EXPECT_TRUE(started);

  // The capture begins while the sample starts up; from then on one token per submission of the one
  // buffer a frame, without a gap.
  std::map<uint32_t, Timing> bySubmission;
  for (const Timing& t : timings) EXPECT_TRUE(bySubmission.emplace(t.callIndex, t).second) << t.callIndex;
  EXPECT_GE(bySubmission.size(), kTimedFrames) << timings.size() << " timings";
  EXPECT_LE(bySubmission.size(), kFrames);
  if (bySubmission.size() > 2) {
    const uint32_t stride = std::next(bySubmission.begin())->first - bySubmission.begin()->first;
    EXPECT_EQ(bySubmission.rbegin()->first - bySubmission.begin()->first, stride * (bySubmission.size() - 1));
  }

  // Every buffer's time is non-negative and within its frame: no longer than from its own begin to the
  // begin of the buffer two frames later (two frames are in flight); and it lies within the capture.
  // Tolerance: the timestamp conversion's coarseness (one unit in the last place of a 32-bit float at
  // the size of the driver's ticks, which are the monotonic clock's nanoseconds on lavapipe) and 20 ms
  // of latency the clock synchronisation cannot see.
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  const double ticks = double(monotonic.tv_sec) * 1e9 + double(monotonic.tv_nsec);
  const uint64_t tolerance = uint64_t(std::ldexp(1.0, std::ilogb(ticks) - 23)) + 20000000;
  std::vector<Timing> ordered;
  for (const auto& entry : bySubmission) ordered.push_back(entry.second);
  for (size_t i = 0; i < ordered.size(); ++i) {
    const Timing& t = ordered[i];
    SCOPED_TRACE(t.callIndex);
    ASSERT_LE(t.begin, t.end);
    EXPECT_GE(t.begin + tolerance, captureStart);
    EXPECT_LE(t.end, captureEnd + tolerance);
    if (i + 2 < ordered.size()) {
      EXPECT_LE(t.end - t.begin, ordered[i + 2].begin - std::min(ordered[i + 2].begin, t.begin) + tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Emulator, SampleSubmitPaths, ::testing::Values("scope", "scope+clock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "scope" ? "WithoutClockControl" : "WithClockControl";
                         });

}  // namespace
}  // namespace lumagrid::testing
