/*
 * Compares the reported process and thread ids with the kernel's own answers in the main thread, a
 * second thread and a forked child.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"

namespace {

// The ids are cached; a forked child and a new thread must still see their own.
TEST(DvxOsUtils, ProcessAndThreadIdsStayTrueAcrossThreadsAndFork) {
  ASSERT_EQ(DvxOsUtils::GetProcessID(), getpid());
  const int64_t mainThread = DvxOsUtils::GetThreadID();
  ASSERT_EQ(mainThread, syscall(SYS_gettid));

  int64_t otherThread = 0;
  std::thread([&] { otherThread = DvxOsUtils::GetThreadID(); }).join();
  EXPECT_NE(otherThread, 0);
  EXPECT_NE(otherThread, mainThread);
  EXPECT_EQ(DvxOsUtils::GetThreadID(), mainThread);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool ok = DvxOsUtils::GetProcessID() == getpid() && DvxOsUtils::GetThreadID() == syscall(SYS_gettid);
    // A gtest failure recorded in the child never reaches the parent, so the result travels as the
    // exit code. _exit also skips the atexit handlers and stdio buffers inherited from the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw its parent's ids";
  EXPECT_EQ(DvxOsUtils::GetProcessID(), getpid());
}

}  // namespace
