/*
 * Carries the frame boundary state of one context from surface to surface. The caller runs
 * BeginSurface first, then tests the surface's packets with IsEndOfFrame and passes each match to
 * EndOfFrame, so a boundary found in one surface makes the next one start a frame.
 */
#include "profiler/FrameDelimiterRule.h"

#include <algorithm>

#include "profiler/TProfilerLog.h"

namespace TProfiler {

FrameDelimiterRule::FrameDelimiterRule(uint32_t m, bool ended, int32_t p, uint64_t context)
    : mask(m), endBits(m != 0 ? m : 0x80000000u), pid(p), contextID(context), prevEnded(ended) {}

bool FrameDelimiterRule::BeginSurface(const TRV::GpuTraceSurface& surface) {
  // A user mask overrides the driver's own frame markers.
  const bool markerNew = mask == 0 && std::find(surface.markers.begin(), surface.markers.end(),
                                                uint32_t{GPUScopeAPI::DvxGpuScopeMarkerNewFrame}) !=
                                          surface.markers.end();
  // Reported only once this object has seen an end-of-frame packet, so a stream that uses markers
  // alone logs no mismatch.
  if (markerNew && frameEndSeen && !prevEnded) {
    TPROFILER_LOG(LogLevelError, "New frame mismatch for process %d, context %ju, surface %ju.", pid,
                  static_cast<uintmax_t>(contextID), static_cast<uintmax_t>(surface.surfaceID));
  }
  const bool newFrame = markerNew || prevEnded;
  prevEnded = false;
  return newFrame;
}

bool FrameDelimiterRule::IsEndOfFrame(const GPUScopeAPI::DvxGpuScopeDataPacketStruct& packet) const {
  // The masked value is zero when the payload holds every required bit: for endBits 0x5, payload
  // 0x7 matches and 0x4 does not.
  return packet.marker == GPUScopeAPI::DvxGpuScopeMarkerUser && (endBits & ~packet.payload[0]) == 0;
}

void FrameDelimiterRule::EndOfFrame(const GPUScopeAPI::DvxGpuScopeDataPacketStruct& packet,
                                    const TRV::GpuTraceSurface& surface) {
  TPROFILER_LOG(LogLevelDebug, "End of frame user marker, ID %u, value 0x%08x, process %d, context %ju, surface %ju",
                packet.marker, packet.payload[0], pid, static_cast<uintmax_t>(contextID),
                static_cast<uintmax_t>(surface.surfaceID));
  frameEndSeen = true;
  prevEnded = true;
}

}  // namespace TProfiler
