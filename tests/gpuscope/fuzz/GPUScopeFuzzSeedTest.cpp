// Runs the fuzz entry over its seed corpus in every build, so that the sanitizer builds of the test
// suite check the seeds even where the fuzzer itself is not built.
#include <gtest/gtest.h>

#include "tests/gpuscope/fuzz/GPUScopeFuzzSeeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(GPUScopeFuzzSeeds, EverySeedRunsClean) {
  const auto seeds = lumagrid::testing::GpuScopeFuzzSeeds();
  ASSERT_GE(seeds.size(), 20u);
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
