#include "collector/GPUTimestampCorrelation.h"

#include <cmath>

#include "gpuscope/GPUScopeParserBase.h"

namespace TRV {
namespace {

uint64_t Join(uint32_t low, uint32_t high) { return uint64_t{low} | (uint64_t{high} << 32); }

// The ticks are read as a signed 64-bit number; the quotient always fits, so the cut toward zero is
// defined. Reinterpreted as unsigned so that the later differences wrap instead of overflowing.
uint64_t TicksToMicros(uint64_t ticks, double ticksPerMicro) {
  return static_cast<uint64_t>(static_cast<int64_t>(std::trunc(static_cast<double>(static_cast<int64_t>(ticks)) /
                                                               ticksPerMicro)));
}

}  // namespace

GPUTimestampCorrelation::GPUTimestampCorrelation(int64_t offset) : clockOffset(offset) {}

void GPUTimestampCorrelation::StoreTimeMarker(const GPUScopeAPI::DvxGpuScopeDataPacketStruct* packet,
                                              GPUScopeAPI::DvxGpuScopeMarker marker) {
  if (packet == nullptr) return;
  const uint32_t* p = packet->payload;
  const bool sync = marker == GPUScopeAPI::DvxGpuScopeMarkerTimeSync || marker == GPUScopeAPI::DvxGpuScopeMarkerTimeSyncKtime;
  const bool cp = marker == GPUScopeAPI::DvxGpuScopeMarkerTimeSyncCP;
  if (sync) {
    seconds = Join(p[0], p[1]);
    nanoseconds = p[2];
    further = p[3];
    ticks = Join(p[4], p[5]);
    for (int i = 0; i < 4; ++i) later[i] = p[6 + i];
  } else if (cp) {
    seconds = Join(p[0], p[1]);
    nanoseconds = p[2];
    further = 0;
    cpTicks = Join(p[3], p[4]);
  }

  if (clockType == CLOCK_TYPE_19_2) {
    // The driver may leave the reference's high word 0: the parsers' repair, on the stored copy.
    uint32_t words[10] = {0, 0, 0, 0, static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32),
                          later[0], later[1], later[2], later[3]};
    GPUScopeAPI::GPUScopeWorkarounds::FixGPUCounterHi(words, later[0], later[1]);
    ticks = Join(words[4], words[5]);
  }

  // Unsigned arithmetic: wire values may be anything, and a wrapped result is still defined.
  cpuTime = seconds * 1000000u + nanoseconds / 1000u;
  if (marker == GPUScopeAPI::DvxGpuScopeMarkerTimeSyncKtime) cpuTime += static_cast<uint64_t>(clockOffset);

  switch (clockType) {
    case CLOCK_TYPE_600:
      gpuTime600 = TicksToMicros(ticks, 600.0);
      break;
    case CLOCK_TYPE_19_2:
      gpuTime19 = TicksToMicros(ticks, 19.2);
      break;
    case CLOCK_TYPE_600_CP:
      gpuTime600 = TicksToMicros(cpTicks, 600.0);
      break;
  }
}

int64_t GPUTimestampCorrelation::GetShiftedTS(uint64_t gpuTicks) const {
  uint64_t shifted;
  switch (clockType) {
    case CLOCK_TYPE_600:
    case CLOCK_TYPE_600_CP:
      shifted = TicksToMicros(gpuTicks, 600.0) - gpuTime600;
      break;
    case CLOCK_TYPE_19_2:
      shifted = TicksToMicros(gpuTicks, 19.2) - gpuTime19;
      break;
    default:
      shifted = 0 - gpuTime600;
      break;
  }
  return static_cast<int64_t>(shifted + cpuTime);
}

}  // namespace TRV
