// Decides, surface by surface, where frames begin: without a user mask a surface starts a frame when
// its markers say so or the previous surface ended one with bit 31 of an end-of-frame packet; with a
// user mask only end-of-frame packets holding every bit of the mask end a frame.
#pragma once

#include <cstdint>

#include "collector/TraceData.h"

namespace TProfiler {

class FrameDelimiterRule {
 public:
  // prevEnded: whether the last surface converted for this context ended a frame.
  FrameDelimiterRule(uint32_t mask, bool prevEnded, int32_t pid, uint64_t contextID);

  // Whether the surface starts a frame. Afterwards it has ended none until EndOfFrame says so.
  bool BeginSurface(const TRV::GpuTraceSurface& surface);
  bool IsEndOfFrame(const GPUScopeAPI::DvxGpuScopeDataPacketStruct& packet) const;
  void EndOfFrame(const GPUScopeAPI::DvxGpuScopeDataPacketStruct& packet, const TRV::GpuTraceSurface& surface);
  // Whether the surface walked last ended a frame: the next conversion's first surface starts one.
  bool Ended() const { return prevEnded; }

 private:
  const uint32_t mask;
  const uint32_t endBits;
  const int32_t pid;
  const uint64_t contextID;
  bool prevEnded;
  bool frameEndSeen = false;
};

}  // namespace TProfiler
