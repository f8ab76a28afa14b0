// Writes the seed corpus of one fuzz target into the directory given as the only argument.
#include <cstdio>
#include <string>

#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "tests/fuzz/FuzzSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  for (const auto& seed : lumagrid::fuzz::Seeds()) {
    if (!lumagrid::testing::WriteFileBytes(std::string(argv[1]) + "/" + seed.name, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", argv[1], seed.name.c_str());
      return 1;
    }
  }
  return 0;
}
