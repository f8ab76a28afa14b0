// The emulator's chunk dump: the files a test reads back, and a directory it cannot write to.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/android/LogCapture.h"
#include "testing/driver_emulator/ChunkDump.h"

namespace lumagrid::emulator {
namespace {

// Binary mode keeps bytes such as 0 and 0xff unchanged. A file that cannot be opened reads as an
// empty string, so a missing file shows up as a mismatch.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChunkDump, WritesTheChunkAndItsFactsUnderItsSequenceAndKind) {
  std::string dir = ::testing::TempDir() + "chunk-dump-XXXXXX";
  // `mkdtemp` replaces the X characters in place, so `dir` holds the real directory name
  // afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ChunkFacts facts;
  facts.queueMonitor = true;
  facts.monitor = 0x4d0010;
  facts.object = 0x1234abcd5678ull;
  facts.version = 14;
  facts.renderPasses = {2, 0};
  facts.submittedMicros = 1700000000000001ull;
  facts.completedMicros = 1700000000000999ull;
  const std::vector<uint8_t> bytes = {1, 0, 0, 0, 0xff, 0, 7};  // not a text: written as it is

  ASSERT_TRUE(DumpChunk(dir, 42, facts, bytes));
  // The sequence number is padded to six digits, 42 becoming 000042, and the queue flag selects
  // the last part of the name.
  const std::string base = dir + "/chunk-" + std::to_string(getpid()) + "-000042-queue";
  EXPECT_EQ(Slurp(base + ".bin"), std::string(bytes.begin(), bytes.end()));
  // The run count is the number of render pass entries, here two, even though the second is 0.
  EXPECT_EQ(Slurp(base + ".txt"),
            "kind queue\nmonitor 0x4d0010\nobject 0x1234abcd5678\nversion 14\nruns 2\nrender_passes 2 0\n"
            "submitted_us 1700000000000001\ncompleted_us 1700000000000999\n");

  // A chunk without runs (a queue monitor around nothing) still has all its lines.
  ASSERT_TRUE(DumpChunk(dir, 43, ChunkFacts{}, {}));
  // Zero addresses are written as a bare 0, without the 0x prefix.
  EXPECT_EQ(Slurp(dir + "/chunk-" + std::to_string(getpid()) + "-000043-cmd.txt"),
            "kind cmd\nmonitor 0\nobject 0\nversion 0\nruns 0\nrender_passes\nsubmitted_us 0\ncompleted_us 0\n");
  // `rmdir` removes just an empty directory, so the files must go first.
  for (const char* name : {"-000042-queue.bin", "-000042-queue.txt", "-000043-cmd.bin", "-000043-cmd.txt"}) {
    unlink((dir + "/chunk-" + std::to_string(getpid()) + name).c_str());
  }
  rmdir(dir.c_str());
}

TEST(ChunkDump, AFileThatCannotBeWrittenIsLoggedAndCounted) {
  platform::LogCapture log;
  // The count is shared by the whole process, so the test checks its increase and not its value.
  const uint32_t failedBefore = FailedDumpCount();
  const std::string dir = ::testing::TempDir() + "no-such-dir-" + std::to_string(getpid());
  EXPECT_FALSE(DumpChunk(dir, 1, ChunkFacts{}, {1, 2, 3}));
  // One failed dump adds one, although a dump consists of two files.
  EXPECT_EQ(FailedDumpCount(), failedBefore + 1);
  const std::string path = dir + "/chunk-" + std::to_string(getpid()) + "-000001-cmd.txt";
  EXPECT_TRUE(log.Contains("DriverEmulator", "chunk dump: cannot create " + path + ": No such file or directory", 5));
}

}  // namespace
}  // namespace lumagrid::emulator
