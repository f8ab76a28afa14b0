// The sample under the real loader: our layer, the driver-profiling emulator below it and the
// validation layer below both, with a trace file session. Start-up must neither hang nor disturb the
// application (no wait runs into its bound, nothing for validation to report), and with the GPU scope
// the captured data must come out of the whole in-process pipeline as trace events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "testing/stack_env/FullStackEnvironment.h"
#include "tests/startup/TraceSummary.h"

namespace lumagrid::startup {
namespace {

constexpr uint32_t kFrames = 60;

struct SampleRun {
  int status = -1;
  std::string log;
  std::optional<TraceSummary> trace;
};

SampleRun RunSample(const char* emulatorIds) {
  const std::string base = ::testing::TempDir() + "sample-startup-" + std::to_string(getpid());
  const std::string logPath = base + ".log";
  const std::string tracePath = base + ".pb";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    lumagrid::testing::SetFullStackEnvironment(emulatorIds);
    setenv("LUMAGRID_TRACE_FILE", tracePath.c_str(), 1);
    const std::string frames = std::to_string(kFrames);
    execl(LUMAGRID_SAMPLE, "lumagrid_sample", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  SampleRun run;
  if (pid < 0 || waitpid(pid, &run.status, 0) != pid) return run;
  std::ifstream in(logPath);
  std::stringstream text;
  text << in.rdbuf();
  run.log = text.str();
  run.trace = SummarizeTraceFile(tracePath);
  unlink(logPath.c_str());
  unlink(tracePath.c_str());
  return run;
}

struct Config {
  const char* name;
  const char* emulatorIds;
  bool gpuScope;
};

void PrintTo(const Config& config, std::ostream* out) { *out << "LUMAGRID_EMULATOR_IDS=" << config.emulatorIds; }

class SampleStartup : public ::testing::TestWithParam<Config> {};

TEST_P(SampleStartup, StartsWithoutHangingAndTracesWhatTheDriverOffers) {
  const Config& config = GetParam();
  // The socket address leaves out the pid's last digit, so a neighbour process under test may hold it
  // for a while; such a run says so and is tried again.
  SampleRun run;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = RunSample(config.emulatorIds);
    if (run.log.find("not to this process") == std::string::npos) break;
  }
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n" << run.log;
  EXPECT_NE(run.log.find("rendered " + std::to_string(kFrames) + " frame(s)"), std::string::npos) << run.log;
  for (const char* forbidden : {"Validation", "validation message", "contract violation", "did not connect within",
                                "No GPU-scope enable token", "tprofiler_Init returned", "tprofiler_SelectProcess returned",
                                "AddressSanitizer", "LeakSanitizer",
                                "ThreadSanitizer", "runtime error"}) {
    EXPECT_EQ(run.log.find(forbidden), std::string::npos) << forbidden << "\n" << run.log;
  }
  const bool warned = run.log.find("Unable to get access to metrics backend.") != std::string::npos;
  EXPECT_EQ(warned, !config.gpuScope);

  ASSERT_TRUE(run.trace.has_value()) << "no well-formed trace file\n" << run.log;
  EXPECT_EQ(ServiceFieldProblem(*run.trace), "") << FormatSummary(*run.trace);
  if (config.gpuScope) {
    // Every frame submits one render pass; the first frames may fall before the trace starts.
    EXPECT_GT(run.trace->renderStageEvents, 0u) << FormatSummary(*run.trace);
    EXPECT_GT(run.trace->eventsByStage.count("Render"), 0u) << FormatSummary(*run.trace);
    EXPECT_GT(run.trace->queueSubmitEvents, 0u) << FormatSummary(*run.trace);
    EXPECT_LE(run.trace->queueSubmitEvents, kFrames) << FormatSummary(*run.trace);
  } else {
    EXPECT_EQ(run.trace->renderStageEvents, 0u) << FormatSummary(*run.trace);
  }
}

INSTANTIATE_TEST_SUITE_P(Emulator, SampleStartup,
                         ::testing::Values(Config{"NoDriverFunctions", "none", false},
                                           Config{"GpuScope", "scope", true},
                                           Config{"GpuScopeAndClockControl", "scope+clock", true}),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumagrid::startup
