/*
 * Holds the wrappers' shared call counter and reads wall-clock time, which can step backwards.
 */
#include "core/plugins/gputgl/shim/WrapperSupport.h"

#include <sys/time.h>

std::atomic<uint32_t> g_apiCallCount{0};

uint64_t TimeOfDayMicros() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}
