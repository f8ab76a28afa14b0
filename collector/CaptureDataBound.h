// The bound on how much of the collector's memory one traced process's GPU-scope reports may hold, and
// the count of what a capture dropped beyond it.
#pragma once

#include <cstdint>

namespace TRV {

inline constexpr uint64_t kDefaultCaptureDataBoundMiB = 256;
inline constexpr char kCaptureDataBoundVariable[] = "LUMAGRID_CAPTURE_LIMIT_MIB";

// Bytes the two capture buffers of one process (the one filling and the one handed out) may hold
// together, each at most half: the environment's LUMAGRID_CAPTURE_LIMIT_MIB (1 to 4096) or 256 MiB.
// Read once per process.
uint64_t CaptureDataBoundBytes();
// The bound a setting's text gives; the default (with a log line) for text that is not a number in range.
uint64_t ParseCaptureDataBound(const char* value);

// What the current capture of a process dropped beyond the bound. Guarded by the owner's lock.
struct CaptureDrops {
  uint64_t bytes = 0;
  uint64_t reports = 0;

  void Add(uint32_t length) {
    bytes += length;
    ++reports;
  }
  // The capture has ended (its end confirmation, its final retrieval or the next capture's start,
  // whichever comes first): one log line with the count when it is not 0, then the count starts again.
  void ReportAndReset(uint32_t pid);
};

}  // namespace TRV
