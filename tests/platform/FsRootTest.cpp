/*
 * Checks how FsPath puts the root set by SetFsRoot in front of an absolute path: as plain strings,
 * on a real file and while another thread changes it. The root is shared by the whole process, so
 * each test clears it again before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/FsRoot.h"

namespace lumagrid::platform {
namespace {

TEST(FsRoot, DefaultIsTheRealPathAndRootPrefixesIt) {
  SetFsRoot("");
  EXPECT_EQ(FsPath("/sys/class/kvsl/kvsl-3d0/gpuclk"), "/sys/class/kvsl/kvsl-3d0/gpuclk");

  SetFsRoot("/tmp/fake/");
  // The trailing slash is dropped, so joining with a path that starts with one gives no double
  // slash.
  EXPECT_EQ(GetFsRoot(), "/tmp/fake");
  EXPECT_EQ(FsPath("/sys/class/kvsl/kvsl-3d0/gpuclk"), "/tmp/fake/sys/class/kvsl/kvsl-3d0/gpuclk");
  SetFsRoot("");
}

TEST(FsRoot, FileUnderTheRootIsOpenedThroughTheRealPath) {
  const std::string root = ::testing::TempDir() + "fsroot_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p " + root + "/sys/kernel/debug/clk").c_str()), 0);
  std::ofstream(root + "/sys/kernel/debug/clk/rate") << "585000000\n";

  SetFsRoot(root);
  std::ifstream in(FsPath("/sys/kernel/debug/clk/rate"));
  long long rate = 0;
  in >> rate;
  EXPECT_EQ(rate, 585000000);
  SetFsRoot("");
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}

// Readers on worker threads race with a test changing the root: each sees one whole root.
TEST(FsRoot, ConcurrentSetAndReadSeeWholeRoots) {
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const std::string p = FsPath("/x");
        ASSERT_TRUE(p == "/x" || p == "/root-a/x" || p == "/root-bb/x") << p;
      }
    });
  }
  // The roots differ in length, so a half-updated string would match none of the three paths that
  // the readers accept.
  for (int i = 0; i < 2000; ++i) SetFsRoot(i % 3 == 0 ? "" : (i % 3 == 1 ? "/root-a" : "/root-bb"));
  for (auto& r : readers) r.join();
  SetFsRoot("");
}

}  // namespace
}  // namespace lumagrid::platform
