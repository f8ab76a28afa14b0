#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/perfetto/TraceService.h"
#include "tests/perfetto_platform/ToyDataSource.h"

extern char** environ;

namespace lumagrid::perfetto_test {
namespace {

using ::testing::ElementsAreArray;

struct ChildCase {
  const char* name;
  const char* mode;          // argument of the child, see TraceChild.cpp
  const char* duration_ms;   // value of the duration variable, or null for none
  std::vector<uint64_t> timestamps;  // packets the trace file must hold
};

// Runs the child with the trace-file variables set; returns its exit status.
int RunChild(const ChildCase& c, const std::string& trace_path) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind(std::string(platform::kTraceFileVariable) + "=", 0) == 0 ||
        entry.rfind(std::string(platform::kTraceDurationVariable) + "=", 0) == 0) {
      continue;
    }
    env_strings.push_back(entry);
  }
  env_strings.push_back(std::string(platform::kTraceFileVariable) + "=" + trace_path);
  if (c.duration_ms != nullptr) env_strings.push_back(std::string(platform::kTraceDurationVariable) + "=" + c.duration_ms);
  std::vector<char*> env;
  for (std::string& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string program = LUMAGRID_TRACE_CHILD;
  std::string mode = c.mode;
  char* argv[] = {program.data(), mode.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileSession, EnvironmentSessionInAChildLeavesACompleteTraceFile) {
  const std::vector<ChildCase> cases = {
      // The stop after the duration writes the data source's final packet; a packet after the end is
      // written nowhere.
      {"stopped by its duration", "duration", "1000", {1, 2, 3, kFinalPacketTimestamp}},
      // Exit stops the open session and waits for its asynchronous stop, final packet included.
      {"open at exit", "exit", nullptr, {1, 2, 3, kFinalPacketTimestamp}},
      {"an unreadable duration traces until exit", "exit", "soon", {1, 2, 3, kFinalPacketTimestamp}},
      // Without exit handlers the file still holds every packet written, each one whole.
      {"ended without exit handlers", "_exit", nullptr, {1, 2, 3}},
  };
  char dir_template[] = "/tmp/lumagrid_trace_file_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string(dir_template) + "/trace.pb";
    ASSERT_EQ(RunChild(c, path), 0);
    auto timestamps = Timestamps(trace_decoder::ReadTraceFile(path));
    ASSERT_TRUE(timestamps) << "the trace file does not decode";
    EXPECT_THAT(*timestamps, ElementsAreArray(c.timestamps));
    unlink(path.c_str());
  }
  rmdir(dir_template);
}

}  // namespace
}  // namespace lumagrid::perfetto_test
