// Wall-clock time of the counter library.
#pragma once

namespace util {

class Clock {
 public:
  // Seconds since the epoch, to the microsecond.
  static double getTime();
};

}  // namespace util
