/*
 * Reads the system's wall clock, so the value can jump when that clock is set.
 */
#include "tools/tavo/src/core/util/Clock.h"

#include <sys/time.h>

namespace util {

double Clock::getTime() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6;
}

}  // namespace util
