/*
 * Turns the environment setting into a byte bound and logs what a capture lost beyond it.
 * CaptureDataBoundBytes parses on its first call and keeps the result, so later environment
 * changes have no effect. ReportAndReset only quotes the bound.
 */
#include "collector/CaptureDataBound.h"

#include <cerrno>
#include <cstdlib>

#include "collector/CollectorLog.h"

namespace TRV {

namespace {
constexpr uint64_t kMaxCaptureDataBoundMiB = 4096;  // two buffers of the packet buffer's largest size
}  // namespace

uint64_t ParseCaptureDataBound(const char* value) {
  if (value == nullptr || *value == '\0') return kDefaultCaptureDataBoundMiB << 20;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it; a stale error would reject a good value.
  errno = 0;
  const unsigned long long mib = std::strtoull(value, &end, 10);
  // strtoull negates after a minus sign, so "-18446744073709551615" would wrap to 1; *end catches
  // trailing text, as in "256MB".
  if (errno != 0 || end == value || *end != '\0' || *value == '-' || mib < 1 || mib > kMaxCaptureDataBoundMiB) {
    COLLECTOR_LOG(LogLevelWarning, "%s='%s' is not a number of MiB from 1 to %llu; the capture data bound stays %llu MiB.",
                  kCaptureDataBoundVariable, value, static_cast<unsigned long long>(kMaxCaptureDataBoundMiB),
                  static_cast<unsigned long long>(kDefaultCaptureDataBoundMiB));
    return kDefaultCaptureDataBoundMiB << 20;
  }
  return static_cast<uint64_t>(mib) << 20;
}

uint64_t CaptureDataBoundBytes() {
  static const uint64_t bound = ParseCaptureDataBound(std::getenv(kCaptureDataBoundVariable));
  return bound;
}

void CaptureDrops::ReportAndReset(uint32_t pid) {
  // A zero-length Add raises reports alone, hence both tests.
  if (bytes != 0 || reports != 0) {
    COLLECTOR_LOG(LogLevelWarning, "[pid:%u] Capture data dropped beyond the %llu MiB bound: %llu bytes in %llu GPU-scope reports.",
                  pid, static_cast<unsigned long long>(CaptureDataBoundBytes() >> 20),
                  static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(reports));
  }
  bytes = 0;
  reports = 0;
}

}  // namespace TRV
