// The sample program under our layer with the emulator below it and the validation layer below both,
// on lavapipe, for every emulator setting: it must succeed with nothing reported by validation or by the
// emulator's contract checks.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/stack_env/FullStackEnvironment.h"

namespace {

class EmulatorStackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(EmulatorStackTest, SampleRunsCleanUnderBothLayersAndValidation) {
  lumagrid::testing::SetFullStackEnvironment(GetParam());

  FILE* out = popen(LUMAGRID_TEST_SAMPLE " 4 2>&1", "r");
  ASSERT_NE(out, nullptr);
  std::string log;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) log.append(buffer, n);
  int status = pclose(out);

  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_EQ(log.find("Validation"), std::string::npos) << log;
  EXPECT_EQ(log.find("contract violation"), std::string::npos) << log;
  EXPECT_NE(log.find("GPU-scope chunks handed out"), std::string::npos) << "the emulator was not loaded\n" << log;
  EXPECT_NE(log.find("D/DriverEmulator: trvGetProcAddressVLMR looked up"), std::string::npos)
      << "our layer did not reach the profiling entry point through the chain\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Settings, EmulatorStackTest, ::testing::Values("none", "scope", "scope+clock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '+' ? '_' : c;
                           return name;
                         });

}  // namespace
