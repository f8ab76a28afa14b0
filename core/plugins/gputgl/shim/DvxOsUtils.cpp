#include "core/plugins/gputgl/shim/DvxOsUtils.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "thread handles travel as u64");

int32_t DvxOsUtils::GetProcessID() { return static_cast<int32_t>(getpid()); }

const char* DvxOsUtils::GetProcessName() {
#ifdef __ANDROID__
  return getprogname();
#else
  return program_invocation_short_name;
#endif
}

int64_t DvxOsUtils::GetThreadID() { return static_cast<int64_t>(syscall(SYS_gettid)); }

bool DvxOsUtils::ThreadCreate(ThreadRoutine routine, void* argument, uint64_t* thread) {
  if (routine == nullptr || thread == nullptr) return false;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, routine, argument) != 0) return false;
  *thread = static_cast<uint64_t>(handle);
  return true;
}

void DvxOsUtils::ThreadJoin(uint64_t thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }
