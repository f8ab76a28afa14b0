// The API lock lives in a file of its own, so a caller that only takes the lock links nothing else.
#include <mutex>

#include "profiler/TProfilerAPI.h"
#include "profiler/include/TProfilerApiLock.h"

namespace TProfiler {

std::recursive_mutex& ApiMutex() {
  // Never destroyed: the data source's poller may still hold it while the process exits.
  static auto* mutex = new std::recursive_mutex();
  return *mutex;
}

void WithApiLock(const std::function<void()>& body) {
  std::lock_guard<std::recursive_mutex> lock(ApiMutex());
  body();
}

}  // namespace TProfiler
