// Process and thread identity, thread start and join, for the layer shim.
#pragma once

#include <stdint.h>

class DvxOsUtils {
 public:
  using ThreadRoutine = void* (*)(void*);

  static int32_t GetProcessID();
  // The program's name without its directory.
  static const char* GetProcessName();
  // The kernel thread id of the caller (not the POSIX thread handle).
  static int64_t GetThreadID();
  // Starts a thread with default attributes; its handle goes to *thread.
  static bool ThreadCreate(ThreadRoutine routine, void* argument, uint64_t* thread);
  static void ThreadJoin(uint64_t thread);
};
