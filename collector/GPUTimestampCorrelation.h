// Converts GPU-scope timestamps (GPU counter ticks) into CPU microseconds, from the latest pair of
// corresponding CPU and GPU times carried by the stream's time-synchronisation packets.
#pragma once

#include <cstdint>

#include "gpuscope/GPUScopeTypes.h"

namespace TRV {

class GPUTimestampCorrelation {
 public:
  enum ENUM_CLOCK_TYPE : uint32_t {
    CLOCK_TYPE_600 = 0,     // counter (0, 0) and the TimeSync ticks, 600 ticks per microsecond
    CLOCK_TYPE_19_2 = 1,    // counter (27, 0), 19.2 ticks per microsecond
    CLOCK_TYPE_600_CP = 2,  // counter (0, 0) and the TimeSyncCP ticks
  };

  // clockOffset: microseconds from the monotonic to the real-time clock, from the capture header.
  explicit GPUTimestampCorrelation(int64_t clockOffset);

  void SetClockType(ENUM_CLOCK_TYPE type) { clockType = type; }
  ENUM_CLOCK_TYPE GetClockType() const { return clockType; }
  // Takes a new reference pair from a time marker (Dvx marker codes 5, 8 and 9); null does nothing.
  void StoreTimeMarker(const GPUScopeAPI::DvxGpuScopeDataPacketStruct* packet, GPUScopeAPI::DvxGpuScopeMarker marker);
  // CPU time in microseconds of a GPU timestamp.
  int64_t GetShiftedTS(uint64_t ticks) const;

 private:
  ENUM_CLOCK_TYPE clockType = CLOCK_TYPE_600;
  uint64_t cpuTime = 0;
  uint64_t gpuTime600 = 0;
  uint64_t gpuTime19 = 0;
  int64_t clockOffset;
  // The words of the last time marker.
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;
  uint32_t further = 0;
  uint64_t ticks = 0;
  uint32_t later[4] = {0, 0, 0, 0};
  uint64_t cpTicks = 0;
};

}  // namespace TRV
