/*
 * Thin wrappers over pthread and stdio that give null arguments a defined meaning, so callers need
 * no checks of their own.
 */
#include "profiler/CoreUtils.h"

#include <pthread.h>

namespace CoreUtils {

void SetThreadName(std::thread* thread, const std::string& name) {
  pthread_t handle = thread != nullptr ? thread->native_handle() : pthread_self();
  (void)pthread_setname_np(handle, name.c_str());
}

FILE* FOpen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}

}  // namespace CoreUtils
