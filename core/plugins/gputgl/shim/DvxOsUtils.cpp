#include "core/plugins/gputgl/shim/DvxOsUtils.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "thread handles travel as u64");

namespace {

// Both ids are read on every streamed record; each is a system call, so they are cached, and forgotten
// in a forked child (whose only thread is the one that forked).
std::atomic<int32_t> g_processId{0};
thread_local int64_t t_threadId = 0;

void ForgetIdsInChild() {
  g_processId.store(0, std::memory_order_relaxed);
  t_threadId = 0;
}

void WatchForks() {
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetIdsInChild) == 0;
  (void)registered;
}

}  // namespace

int32_t DvxOsUtils::GetProcessID() {
  int32_t pid = g_processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    WatchForks();
    pid = static_cast<int32_t>(getpid());
    g_processId.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

const char* DvxOsUtils::GetProcessName() {
#ifdef __ANDROID__
  return getprogname();
#else
  return program_invocation_short_name;
#endif
}

int64_t DvxOsUtils::GetThreadID() {
  if (t_threadId == 0) {
    WatchForks();
    t_threadId = static_cast<int64_t>(syscall(SYS_gettid));
  }
  return t_threadId;
}

bool DvxOsUtils::ThreadCreate(ThreadRoutine routine, void* argument, uint64_t* thread) {
  if (routine == nullptr || thread == nullptr) return false;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, routine, argument) != 0) return false;
  *thread = static_cast<uint64_t>(handle);
  return true;
}

void DvxOsUtils::ThreadJoin(uint64_t thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }
