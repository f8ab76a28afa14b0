// Writes the fuzz seed corpus into the directory given as the only argument.
#include <cstdio>
#include <string>

#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "tests/gpuscope/fuzz/GPUScopeFuzzSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  for (const auto& [name, bytes] : lumagrid::testing::GpuScopeFuzzSeeds()) {
    if (!lumagrid::testing::WriteFileBytes(std::string(argv[1]) + "/" + name, bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", argv[1], name.c_str());
      return 1;
    }
  }
  return 0;
}
