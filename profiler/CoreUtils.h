// Small utilities shared by the profiler core and the collector: thread naming and file opening.
#pragma once

#include <cstdio>
#include <string>
#include <thread>

namespace CoreUtils {

// Names `thread`, or the calling thread when null. The OS keeps at most 15 characters; the result of
// the system call is deliberately ignored (a nameless thread still works).
void SetThreadName(std::thread* thread, const std::string& name);

// fopen, or null (also for a null path or mode).
FILE* FOpen(const char* path, const char* mode);

}  // namespace CoreUtils
