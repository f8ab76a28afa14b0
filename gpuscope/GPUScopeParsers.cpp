#include "gpuscope/GPUScopeParsers.h"

#include <type_traits>
#include <typeinfo>

// The version classes' ParsePacket: the packet loop with everything a stage or drawcall packet runs
// through inlined into it.
#define LUMAGRID_PACKET_LOOP __attribute__((flatten))

namespace GPUScopeAPI {
namespace {

// The classes that inherit DvxParserV01's or TglParserV8's ParsePacket inherit the stage and drawcall
// bodies it calls directly.
template <typename Derived, typename Base>
constexpr bool InheritsDvxBodies() {
  return std::is_same_v<decltype(&Derived::ParseDvxStage), decltype(&Base::ParseDvxStage)> &&
         std::is_same_v<decltype(&Derived::ParseDvxDrawcall), decltype(&Base::ParseDvxDrawcall)> &&
         std::is_same_v<decltype(&Derived::ParsePacket), decltype(&Base::ParsePacket)>;
}
template <typename Derived, typename Base>
constexpr bool InheritsTglBodies() {
  return std::is_same_v<decltype(&Derived::ParseTglStage), decltype(&Base::ParseTglStage)> &&
         std::is_same_v<decltype(&Derived::ParseTglDrawcall), decltype(&Base::ParseTglDrawcall)> &&
         std::is_same_v<decltype(&Derived::ParsePacket), decltype(&Base::ParsePacket)>;
}
static_assert(InheritsDvxBodies<DvxParserV02, DvxParserV01>() && InheritsDvxBodies<DvxParserV07, DvxParserV01>() &&
              InheritsDvxBodies<DvxParserV09, DvxParserV01>());
static_assert(InheritsTglBodies<TglParserV14, TglParserV8>() && InheritsTglBodies<TglParserV17, TglParserV8>());

// Whether the parser is an object of one of the classes, not of a class derived from them.
template <typename... Classes>
bool IsOneOf(const GPUScopeParser::Parser& parser) {
  const std::type_info& type = typeid(parser);
  return ((type == typeid(Classes)) || ...);
}

// Render-target count and MSAA in the low nibbles, then stencil, depth and colour sizes in bytes 1 to 3,
// each multiplied by the version's scale.
template <typename Record>
void DecodeFormat(uint32_t w2, Record& r, uint32_t stencilDepthScale, uint32_t colorScale) {
  r.RT = w2 & 0xFu;
  r.MSAA = (w2 >> 4) & 0xFu;
  r.stencil = ((w2 >> 8) & 0xFFu) * stencilDepthScale;
  r.depth = ((w2 >> 16) & 0xFFu) * stencilDepthScale;
  r.color = ((w2 >> 24) & 0xFFu) * colorScale;
}

template <typename Record>
void DecodeBinsAndPointer(const uint32_t* w, Record& r) {
  r.numBins = w[3];
  r.binWidth = w[4];
  r.binHeight = w[5];
  r.surfacePtrLo = w[6];
  r.surfacePtrHi = w[7];
}

void Split16(uint32_t w, uint32_t& high, uint32_t& low) {
  high = w >> 16;
  low = w & 0xFFFFu;
}

}  // namespace

// ---- GL ES driver streams --------------------------------------------------------------------------

LUMAGRID_PACKET_LOOP bool DvxParserV01::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<DvxParserV01, DvxParserV02, DvxParserV07, DvxParserV09>(*this))
    return DvxParserBase::ParsePacket(data, size);
  return ParseChunk(
      data, size,
      [this](uint32_t** at, uint32_t count, DvxGpuScopeStagePacketStruct& r) {
        return DvxParserV01::ParseDvxStage(at, count, r);
      },
      [this](uint32_t** at, uint32_t count, DvxGpuScopeDrawcallPacketStruct& r) {
        return DvxParserV01::ParseDvxDrawcall(at, count, r);
      });
}

bool DvxParserV01::ParseDvxCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) {
  return ParseCounterValues(cursor, count, out, workarounds_);
}

bool DvxParserV01::ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  Split16(Word(*cursor, 0), out.stage, out.event);
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool DvxParserV01::ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  Split16(Word(*cursor, 0), out.stage, out.drawtype);
  out.drawId = -1;
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool DvxParserV01::ParseSurfaceBody(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out, bool sizesInBytes,
                                    ModeWord mode) {
  if (!HasWords(cursor, 9)) return false;
  uint32_t w[9];
  for (size_t i = 0; i < 9; ++i) w[i] = Word(*cursor, i);
  *cursor += 9;
  out.width = w[0];
  out.height = w[1];
  const uint32_t scale = sizesInBytes ? 8 : 1;
  DecodeFormat(w[2], out, scale, scale);
  DecodeBinsAndPointer(w, out);
  out.modeWord = w[8];
  if (mode == ModeWord::Raw) return true;
  out.renderMode = w[8] & 0xFu;
  out.bucketId = (w[8] >> 4) & 0xFFu;
  if (mode == ModeWord::RenderModeAndBucket) return true;
  out.tiledMask = (w[8] >> 15) & 7u;
  out.compressedMask = (w[8] >> 12) & 7u;
  return true;
}

bool DvxParserV01::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  if (!HasWords(cursor, 5)) return false;
  out.width = Word(*cursor, 0);
  out.height = Word(*cursor, 1);
  DecodeFormat(Word(*cursor, 2), out, 8, 8);
  out.surfacePtrLo = Word(*cursor, 3);
  out.surfacePtrHi = Word(*cursor, 4);
  *cursor += 5;
  return true;
}

bool DvxParserV01::ParseDvxProgram(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out) {
  return ParseProgramBody(cursor, out);
}

bool DvxParserV01::ParseDvxMarker(uint32_t** cursor, DvxGpuScopeMarkerPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  out.marker = Word(*cursor, 0);
  *cursor += 1;
  return true;
}

bool DvxParserV01::ParseDvxData(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out) {
  return ParseDataBody(cursor, out, DvxGpuScopeMarkerTimeSync, DvxGpuScopeMarkerTimeSyncKtime);
}

bool DvxParserV01::ParseDvxRegData(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out) {
  return ParseRegDataBody(cursor, out);
}

bool DvxParserV02::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, true, ModeWord::Raw);
}

bool DvxParserV07::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, true, ModeWord::RenderModeAndBucket);
}

bool DvxParserV09::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, false, ModeWord::WithMasks);
}

LUMAGRID_PACKET_LOOP bool DvxParserV15::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<DvxParserV15>(*this)) return DvxParserBase::ParsePacket(data, size);
  return ParseChunk(
      data, size,
      [this](uint32_t** at, uint32_t count, DvxGpuScopeStagePacketStruct& r) {
        return DvxParserV15::ParseDvxStage(at, count, r);
      },
      [this](uint32_t** at, uint32_t count, DvxGpuScopeDrawcallPacketStruct& r) {
        return DvxParserV15::ParseDvxDrawcall(at, count, r);
      });
}

bool DvxParserV15::ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  const uint32_t w = Word(*cursor, 0);
  out.stage = w >> 27;
  out.event = w & 0x7FFFFFFu;
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool DvxParserV15::ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  const uint32_t w = Word(*cursor, 0);
  out.stage = w >> 27;
  out.drawtype = (w >> 22) & 0x1Fu;
  out.drawId = static_cast<int32_t>(w & 0x3FFFFFu);
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool DvxParserV15::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, false, ModeWord::WithMasks);
}

// ---- Vulkan-layer streams --------------------------------------------------------------------------

LUMAGRID_PACKET_LOOP bool TglParserV8::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<TglParserV8, TglParserV14, TglParserV17>(*this)) return TglParserBase::ParsePacket(data, size);
  return ParseChunk(
      data, size,
      [this](uint32_t** at, uint32_t count, TglGpuScopeStagePacketStruct& r) {
        return TglParserV8::ParseTglStage(at, count, r);
      },
      [this](uint32_t** at, uint32_t count, TglGpuScopeDrawcallPacketStruct& r) {
        return TglParserV8::ParseTglDrawcall(at, count, r);
      });
}

bool TglParserV8::ParseTglCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) {
  return ParseCounterValues(cursor, count, out, workarounds_);
}

bool TglParserV8::ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  Split16(Word(*cursor, 0), out.stage, out.event);
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool TglParserV8::ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) {
  if (!HasWords(cursor, 1)) return false;
  Split16(Word(*cursor, 0), out.stage, out.drawtype);
  *cursor += 1;
  return ParseCounterValues(cursor, count, out.values, workarounds_);
}

bool TglParserV8::ParseSurfaceBody(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out, uint32_t extraWords) {
  if (!HasWords(cursor, 9 + uint64_t{extraWords})) return false;
  uint32_t w[13];
  for (size_t i = 0; i < 9 + size_t{extraWords}; ++i) w[i] = Word(*cursor, i);
  *cursor += 9 + extraWords;
  out.width = w[0];
  out.height = w[1];
  DecodeFormat(w[2], out, 1, 8);
  DecodeBinsAndPointer(w, out);
  out.renderMode = w[8] & 0xFu;
  out.subpassIdx = (w[8] >> 4) & 0xFFu;
  out.tiledMask = (w[8] >> 15) & 7u;
  out.compressedMask = (w[8] >> 12) & 7u;
  for (uint32_t i = 0; i < extraWords; ++i) out.extra[i] = w[9 + i];
  return true;
}

bool TglParserV8::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, 0);
}

bool TglParserV8::ParseTglProgram(uint32_t** cursor, TglGpuScopeProgramPacketStruct& out) {
  return ParseProgramBody(cursor, out);
}

bool TglParserV8::ParseTglData(uint32_t** cursor, TglGpuScopeDataPacketStruct& out) {
  return ParseDataBody(cursor, out, TglGpuScopeMarkerTimeSync, TglGpuScopeMarkerTimeSyncKtime);
}

bool TglParserV8::ParseTglRegData(uint32_t** cursor, TglGpuScopeRegDataPacketStruct& out) {
  return ParseRegDataBody(cursor, out);
}

bool TglParserV14::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, 2);
}

bool TglParserV17::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody(cursor, out, 4);
}

LUMAGRID_PACKET_LOOP bool TglParserV8HwF6x::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<TglParserV8HwF6x>(*this)) return TglParserBase::ParsePacket(data, size);
  return ParseChunk(
      data, size,
      [this](uint32_t** at, uint32_t count, TglGpuScopeStagePacketStruct& r) {
        return TglParserV8HwF6x::ParseTglStage(at, count, r);
      },
      [this](uint32_t** at, uint32_t count, TglGpuScopeDrawcallPacketStruct& r) {
        return TglParserV8HwF6x::ParseTglDrawcall(at, count, r);
      });
}

bool TglParserV8HwF6x::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  if (!TglParserV8::ParseTglSurface(cursor, out)) return false;
  stageArmed_ = stageDone_ = drawcallArmed_ = drawcallDone_ = beginSeen_ = 0;
  if (out.renderMode == TglRenderModeHwVizBinning) stageArmed_ = drawcallArmed_ = 1;
  return true;
}

bool TglParserV8HwF6x::ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) {
  if (!TglParserV8::ParseTglStage(cursor, count, out)) return false;
  if (stageArmed_ && !stageDone_ && out.stage == TglGpuScopeStageRender) {
    out.stage = TglGpuScopeStageVizPass;
    if (out.event == TglGpuScopeEventFooter) stageDone_ = 1;
  }
  return true;
}

bool TglParserV8HwF6x::ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) {
  if (!TglParserV8::ParseTglDrawcall(cursor, count, out)) return false;
  if (!drawcallArmed_ || drawcallDone_) return true;
  if (out.stage == TglGpuScopeStageRender && out.drawtype == TglGpuScopeDrawtypeBegin) {
    if (beginSeen_) {
      // The second begin opens the real render pass: it and what follows keep the render stage.
      drawcallDone_ = 1;
      beginSeen_ = 0;
      return true;
    }
    beginSeen_ = 1;
  }
  if (out.stage == TglGpuScopeStageRender) out.stage = TglGpuScopeStageVizPass;
  return true;
}

}  // namespace GPUScopeAPI
