// Runs a fuzz target's entry over its seeds in every build that does not build the fuzzer itself, so
// that the release and sanitizer builds of the test suite check the seeds (crash fixtures included).
#include <gtest/gtest.h>

#include "tests/fuzz/FuzzSeeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// LUMAGRID_FUZZ_SEED_SUITE names the target, so that every target's case has a name of its own.
TEST(LUMAGRID_FUZZ_SEED_SUITE, EverySeedRunsClean) {
  const auto seeds = lumagrid::fuzz::Seeds();
  ASSERT_GE(seeds.size(), 8u);
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.name);
    EXPECT_EQ(LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size()), 0);
  }
}

}  // namespace
