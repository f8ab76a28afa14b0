/*
 * Turns the words of a GPU trace chunk into stage, drawcall, surface and other records, with
 * bodies that differ by stream version. A chunk enters at ParsePacket, which tests the object's
 * exact class: a listed class goes to ParseChunkInline with two first-word decoders, any other to
 * the base class's ParsePacket. The virtual stage and drawcall methods hand the same decoders to
 * ParseCountedBody, so both routes read a first word alike. Surface layouts are instantiated from
 * one template per driver family. TglParserV8HwF6x also keeps state between packets: a surface
 * sets it and later stage and drawcall packets consume it, so packets must be parsed in stream
 * order.
 */
#include "gpuscope/GPUScopeParsers.h"

#include <type_traits>
#include <typeinfo>

// The version classes' ParsePacket: the packet loop with everything a stage or drawcall packet runs
// through inlined into it.
#define LUMAGRID_PACKET_LOOP __attribute__((flatten))

namespace GPUScopeAPI {
namespace {

// The classes that inherit DvxParserV01's or TglParserV8's ParsePacket inherit the stage and drawcall
// bodies whose decoding it inlines.
template <typename Derived, typename Base>
constexpr bool InheritsDvxBodies() {
  // The type of &Derived::Method names the class that declares the method. While a derived class
  // merely inherits it, both sides are the same member-pointer type; an override changes the left
  // side and the result becomes false.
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
// Keep these lists in step with the IsOneOf list in the matching ParsePacket. ParseDvxSurface is
// not compared, because these classes do override it and the loop is given no surface decoder.
static_assert(InheritsDvxBodies<DvxParserV02, DvxParserV01>() && InheritsDvxBodies<DvxParserV07, DvxParserV01>() &&
              InheritsDvxBodies<DvxParserV09, DvxParserV01>());
static_assert(InheritsTglBodies<TglParserV14, TglParserV8>() && InheritsTglBodies<TglParserV17, TglParserV8>());

// Whether the parser is an object of one of the classes, not of a class derived from them. Asked once a
// chunk: the names' addresses answer for the classes themselves without comparing the names' text,
// which only an object of another class needs.
template <typename... Classes>
bool IsOneOf(const GPUScopeParser::Parser& parser) {
  // On a reference to a polymorphic object, typeid yields the dynamic class, so an object derived
  // from a listed class does not match.
  const std::type_info& type = typeid(parser);
  // Equal name pointers prove the same type, but unequal ones prove nothing, since separate shared
  // libraries can each hold a copy of the type information. Hence the full comparison as a second
  // pass.
  return ((type.name() == typeid(Classes).name()) || ...) || ((type == typeid(Classes)) || ...);
}

// Render-target count and MSAA in the low nibbles, then stencil, depth and colour sizes in bytes 1 to 3,
// each multiplied by the version's scale.
template <typename Record>
void DecodeFormat(uint32_t w2, Record& r, uint32_t stencilDepthScale, uint32_t colorScale) {
  // With scales 1 and 8, 0x10201041 gives RT 1, MSAA 4, stencil 16, depth 32 and colour 16 * 8 =
  // 128.
  r.RT = w2 & 0xFu;
  r.MSAA = (w2 >> 4) & 0xFu;
  r.stencil = ((w2 >> 8) & 0xFFu) * stencilDepthScale;
  r.depth = ((w2 >> 16) & 0xFFu) * stencilDepthScale;
  r.color = ((w2 >> 24) & 0xFFu) * colorScale;
}

// Fits the 9-word layouts, where the caller has already checked the length and taken words 0 to 2.
// The 5-word surface has its pointer at words 3 and 4 and cannot use this.
template <typename Record>
void DecodeBinsAndPointer(const uint32_t* w, Record& r) {
  r.numBins = StreamWord(w, 3);
  r.binWidth = StreamWord(w, 4);
  r.binHeight = StreamWord(w, 5);
  r.surfacePtrLo = StreamWord(w, 6);
  r.surfacePtrHi = StreamWord(w, 7);
}

// 0x00030007 splits into high 3 and low 7.
void Split16(uint32_t w, uint32_t& high, uint32_t& low) {
  high = w >> 16;
  low = w & 0xFFFFu;
}

// The first word of a stage or drawcall packet, as each layout reads it; the slot bodies and the inline
// packet loops share these.
constexpr auto kStage16x16 = [](uint32_t w, DvxGpuScopeStagePacketStruct& r) { Split16(w, r.stage, r.event); };
// The 16/16 word has no room for a draw id. -1 cannot be confused with a real one, as the 22-bit
// ids of the 5/5/22 layout are never negative.
constexpr auto kDvxDrawcall16x16 = [](uint32_t w, DvxGpuScopeDrawcallPacketStruct& r) {
  Split16(w, r.stage, r.drawtype);
  r.drawId = -1;
};
constexpr auto kTglDrawcall16x16 = [](uint32_t w, TglGpuScopeDrawcallPacketStruct& r) {
  Split16(w, r.stage, r.drawtype);
};
// 0x18000005 gives stage 3 and event 5.
constexpr auto kStage5x27 = [](uint32_t w, DvxGpuScopeStagePacketStruct& r) {
  r.stage = w >> 27;
  r.event = w & 0x7FFFFFFu;
};
// 0x18800007 gives stage 3, drawtype 2 and draw id 7. The largest id, 4194303, fits the signed
// field.
constexpr auto kDrawcall5x5x22 = [](uint32_t w, DvxGpuScopeDrawcallPacketStruct& r) {
  r.stage = w >> 27;
  r.drawtype = (w >> 22) & 0x1Fu;
  r.drawId = static_cast<int32_t>(w & 0x3FFFFFu);
};

}  // namespace

// ---- GL ES driver streams --------------------------------------------------------------------------

LUMAGRID_PACKET_LOOP bool DvxParserV01::ParsePacket(uint32_t* data, size_t size) {
  // A class outside this list may override a stage or drawcall body, which the inlined decoders
  // would bypass; the base loop is used for it instead.
  if (!IsOneOf<DvxParserV01, DvxParserV02, DvxParserV07, DvxParserV09>(*this))
    return DvxParserBase::ParsePacket(data, size);
  return ParseChunkInline(data, size, kStage16x16, kDvxDrawcall16x16);
}

bool DvxParserV01::ParseDvxCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) {
  return ParseCounterValues(cursor, count, out, workarounds_);
}

bool DvxParserV01::ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kStage16x16);
}

bool DvxParserV01::ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kDvxDrawcall16x16);
}

template <bool kSizesInBytes, DvxParserV01::ModeWord kMode>
bool DvxParserV01::ParseSurfaceBody(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  // The length test precedes every write, so a short surface returns false before this body fills
  // the record or moves the cursor.
  if (!HasWords(cursor, 9)) return false;
  // Read in place: a copy on the stack would be read back in pieces that straddle its stores.
  const uint32_t* const w = *cursor;
  *cursor += 9;
  out.width = Word(w, 0);
  out.height = Word(w, 1);
  // Turns sizes sent in bytes into bits: 4 becomes 32. The same scale applies to stencil, depth
  // and colour.
  const uint32_t scale = kSizesInBytes ? 8 : 1;
  DecodeFormat(Word(w, 2), out, scale, scale);
  DecodeBinsAndPointer(w, out);
  const uint32_t mode = Word(w, 8);
  // Stored for every layout, before the early returns. Fields that a layout lacks are not written
  // here and keep whatever the caller's record held.
  out.modeWord = mode;
  if (kMode == ModeWord::Raw) return true;
  out.renderMode = mode & 0xFu;
  out.bucketId = (mode >> 4) & 0xFFu;
  if (kMode == ModeWord::RenderModeAndBucket) return true;
  // The compressed mask sits below the tiled one: 0x9021 gives render mode 1, bucket 2, compressed
  // 1 and tiled 1.
  out.tiledMask = (mode >> 15) & 7u;
  out.compressedMask = (mode >> 12) & 7u;
  return true;
}

bool DvxParserV01::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  if (!HasWords(cursor, 5)) return false;
  out.width = Word(*cursor, 0);
  out.height = Word(*cursor, 1);
  DecodeFormat(Word(*cursor, 2), out, 8, 8);
  // The pointer directly follows the format word. This layout has no bin or mode words, so those
  // fields are left unwritten.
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
  return ParseSurfaceBody<true, ModeWord::Raw>(cursor, out);
}

bool DvxParserV07::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody<true, ModeWord::RenderModeAndBucket>(cursor, out);
}

// With a scale of 1, a size of 32 stays 32; the byte layouts reach the same value from a 4.
bool DvxParserV09::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody<false, ModeWord::WithMasks>(cursor, out);
}

// Needs its own loop because its first words are packed differently. V01's loop does not list this
// class and would pass its objects to the base loop.
LUMAGRID_PACKET_LOOP bool DvxParserV15::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<DvxParserV15>(*this)) return DvxParserBase::ParsePacket(data, size);
  return ParseChunkInline(data, size, kStage5x27, kDrawcall5x5x22);
}

bool DvxParserV15::ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kStage5x27);
}

bool DvxParserV15::ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kDrawcall5x5x22);
}

bool DvxParserV15::ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody<false, ModeWord::WithMasks>(cursor, out);
}

// ---- Vulkan-layer streams --------------------------------------------------------------------------

LUMAGRID_PACKET_LOOP bool TglParserV8::ParsePacket(uint32_t* data, size_t size) {
  // TglParserV8HwF6x is left out of the list: its stage and drawcall packets need relabelling,
  // which this loop's decoders do not do.
  if (!IsOneOf<TglParserV8, TglParserV14, TglParserV17>(*this)) return TglParserBase::ParsePacket(data, size);
  return ParseChunkInline(data, size, kStage16x16, kTglDrawcall16x16);
}

bool TglParserV8::ParseTglCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) {
  return ParseCounterValues(cursor, count, out, workarounds_);
}

bool TglParserV8::ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kStage16x16);
}

bool TglParserV8::ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) {
  return ParseCountedBody(cursor, count, out, workarounds_, kTglDrawcall16x16);
}

template <uint32_t kExtraWords>
bool TglParserV8::ParseSurfaceBody(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  // 9, 11 or 13 words, according to the instantiation. The cursor must move past the extra words
  // too, or the next read would start inside this surface.
  if (!HasWords(cursor, 9 + kExtraWords)) return false;
  const uint32_t* const w = *cursor;  // read in place, as the GL ES surface
  *cursor += 9 + kExtraWords;
  out.width = Word(w, 0);
  out.height = Word(w, 1);
  // Only colour is scaled here: a depth of 24 stays 24, while a colour of 4 becomes 32.
  DecodeFormat(Word(w, 2), out, 1, 8);
  DecodeBinsAndPointer(w, out);
  const uint32_t mode = Word(w, 8);
  out.renderMode = mode & 0xFu;
  // Bits 4 to 11, which the GL ES mode word uses for the bucket, hold the subpass index here.
  out.subpassIdx = (mode >> 4) & 0xFFu;
  out.tiledMask = (mode >> 15) & 7u;
  out.compressedMask = (mode >> 12) & 7u;
  // Runs zero times for the plain 9-word surface, leaving extra untouched. The array must hold at
  // least the four words of the largest instantiation.
  for (uint32_t i = 0; i < kExtraWords; ++i) out.extra[i] = Word(w, 9 + i);
  return true;
}

bool TglParserV8::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody<0>(cursor, out);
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
  return ParseSurfaceBody<2>(cursor, out);
}

bool TglParserV17::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  return ParseSurfaceBody<4>(cursor, out);
}

LUMAGRID_PACKET_LOOP bool TglParserV8HwF6x::ParsePacket(uint32_t* data, size_t size) {
  if (!IsOneOf<TglParserV8HwF6x>(*this)) return TglParserBase::ParsePacket(data, size);
  // Each decoder fills the record first, since the relabelling tests the decoded stage. They must
  // stay equivalent to ParseTglStage and ParseTglDrawcall, which pair the same two steps on the
  // route through the slots.
  return ParseChunkInline(
      data, size,
      [this](uint32_t w, TglGpuScopeStagePacketStruct& r) {
        kStage16x16(w, r);
        RelabelStage(r);
      },
      [this](uint32_t w, TglGpuScopeDrawcallPacketStruct& r) {
        kTglDrawcall16x16(w, r);
        RelabelDrawcall(r);
      });
}

bool TglParserV8HwF6x::ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) {
  if (!TglParserV8::ParseTglSurface(cursor, out)) return false;
  // Each parsed surface starts afresh, dropping any relabelling the previous one left unfinished.
  // A surface that fails to parse returns earlier and leaves the state as it was.
  stageArmed_ = stageDone_ = drawcallArmed_ = drawcallDone_ = beginSeen_ = 0;
  // For any other render mode both flags stay 0, and the following packets keep their stages.
  if (out.renderMode == TglRenderModeHwVizBinning) stageArmed_ = drawcallArmed_ = 1;
  return true;
}

bool TglParserV8HwF6x::ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) {
  if (!TglParserV8::ParseTglStage(cursor, count, out)) return false;
  RelabelStage(out);
  return true;
}

bool TglParserV8HwF6x::ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) {
  if (!TglParserV8::ParseTglDrawcall(cursor, count, out)) return false;
  RelabelDrawcall(out);
  return true;
}

// After a binned surface, render-stage packets become visibility-pass ones up to and including the
// first footer. Render packets after that footer keep their stage until another surface re-arms
// this.
void TglParserV8HwF6x::RelabelStage(TglGpuScopeStagePacketStruct& out) {
  if (stageArmed_ && !stageDone_ && out.stage == TglGpuScopeStageRender) {
    out.stage = TglGpuScopeStageVizPass;
    // Tests the event after relabelling, so the closing footer belongs to the visibility pass as
    // well. Footers of other stages do not end it.
    if (out.event == TglGpuScopeEventFooter) stageDone_ = 1;
  }
}

// Tracks its own end, apart from the stage packets: the second render-stage begin closes the
// relabelling, not a footer. For begin, draw, begin, draw, all in the render stage, the first two
// become visibility pass and the last two stay render.
void TglParserV8HwF6x::RelabelDrawcall(TglGpuScopeDrawcallPacketStruct& out) {
  if (!drawcallArmed_ || drawcallDone_) return;
  if (out.stage == TglGpuScopeStageRender && out.drawtype == TglGpuScopeDrawtypeBegin) {
    if (beginSeen_) {
      // The second begin opens the real render pass: it and what follows keep the render stage.
      drawcallDone_ = 1;
      beginSeen_ = 0;
      return;
    }
    // The first begin does not return here: it falls through and is relabelled with the draws
    // after it.
    beginSeen_ = 1;
  }
  // Drawcalls of other stages pass unchanged, and a render-stage drawcall that precedes the first
  // begin is relabelled too.
  if (out.stage == TglGpuScopeStageRender) out.stage = TglGpuScopeStageVizPass;
}

}  // namespace GPUScopeAPI
