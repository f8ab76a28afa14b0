// The sample under the real loader with our layer, the driver-profiling emulator below it and the
// validation layer below both: with the GPU scope enabled at device creation every submission takes
// the layer's submit path (with queue clock control when the emulator offers id 66, without
// otherwise), and the program must finish cleanly with nothing reported by validation, the emulator or
// the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/stack_env/FullStackEnvironment.h"

namespace lumagrid::testing {
namespace {

constexpr uint32_t kFrames = 300;

class SampleSubmitPaths : public ::testing::TestWithParam<const char*> {
 protected:
  pid_t Start(const std::string& output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    lumagrid::testing::SetFullStackEnvironment(GetParam());
    setenv("VK_LOADER_DEBUG", "layer", 1);
    const std::string frames = std::to_string(kFrames);
    execl(LUMAGRID_SAMPLE, "lumagrid_sample", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
};

TEST_P(SampleSubmitPaths, RunsCleanThroughTheFencePool) {
  const std::string output = ::testing::TempDir() + "sample-submit-" + std::to_string(getpid()) + ".log";
  const pid_t sample = Start(output);
  ASSERT_GT(sample, 0);
  int status = 0;
  ASSERT_EQ(waitpid(sample, &status, 0), sample);
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  unlink(output.c_str());

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
  EXPECT_NE(log.find("rendered " + std::to_string(kFrames) + " frame(s)"), std::string::npos) << log;
  for (const char* layer : {"VkRenderStagesProducer", "VK_LAYER_LUMAGRID_driver_emulator", "VK_LAYER_KHRONOS_validation"}) {
    EXPECT_NE(log.find(std::string("Insert instance layer \"") + layer), std::string::npos) << layer << " not loaded";
  }
  for (const char* forbidden : {"Validation", "contract violation", "AddressSanitizer", "LeakSanitizer",
                                "ThreadSanitizer", "runtime error"}) {
    EXPECT_EQ(log.find(forbidden), std::string::npos) << forbidden << "\n" << log;
  }
  // The GPU scope is enabled when the device is made, so the first submission already takes the
  // submit path and makes the device's fence pool.
  EXPECT_NE(log.find("Need a new fence pool for queue"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Emulator, SampleSubmitPaths, ::testing::Values("scope", "scope+clock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "scope" ? "WithoutClockControl" : "WithClockControl";
                         });

}  // namespace
}  // namespace lumagrid::testing
