/*
 * Encodes GPU-scope records as 32-bit words for one stream kind and version. Every packet method
 * appends its type code from PacketTypesOf and then its body to the shared words_, so the order of
 * calls is the order in the stream, and Header has to come first for a well-formed chunk.
 * StageWord, DrawcallWord and SurfaceWords hold the layout differences between versions. Words and
 * Bytes return copies, so writing can go on afterwards.
 */
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

#include <cstring>

namespace lumagrid::testing {
namespace {

// Initialised by position, so the order must match the fields of GpuScopePacketTypes. The kinds
// share codes 0 to 4 and part after that: data is 6 here and 5 in the Tgl table.
constexpr GpuScopePacketTypes kDvxTypes{0, 1, 2, 3, 4, 5, 6, 7, 8};
// The Vulkan-layer stream has no marker packet (5 is data there): a marker written to it gets the first
// invalid type.
constexpr GpuScopePacketTypes kTglTypes{0, 1, 2, 3, 4, 7, 5, 6, 7};

uint32_t Low(uint64_t v) { return static_cast<uint32_t>(v); }
uint32_t High(uint64_t v) { return static_cast<uint32_t>(v >> 32); }

}  // namespace

const GpuScopePacketTypes& PacketTypesOf(GpuScopeStreamKind kind) {
  return kind == GpuScopeStreamKind::Dvx ? kDvxTypes : kTglTypes;
}

GpuScopeChunkWriter::GpuScopeChunkWriter(GpuScopeStreamKind kind, uint32_t version)
    : kind_(kind), version_(version) {}

// With two counters a Dvx header takes 8 words (four fixed, two per pair) and a Tgl header 7, as
// it has no scope mode.
GpuScopeChunkWriter& GpuScopeChunkWriter::Header(const std::vector<GpuScopeCounterPair>& counters,
                                                 uint32_t scopeMode) {
  words_.push_back(0);
  words_.push_back(version_);
  if (kind_ == GpuScopeStreamKind::Dvx) words_.push_back(scopeMode);
  words_.push_back(static_cast<uint32_t>(counters.size()));
  for (const GpuScopeCounterPair& pair : counters) {
    words_.push_back(pair.group);
    words_.push_back(pair.countable);
  }
  counterCount_ = counters.size();
  return *this;
}

// Stage 3 with event 5 gives 0x18000005 for Dvx 15 and later, and 0x00030005 otherwise. The event
// is masked so that it cannot spill into the stage bits; the stage is not masked, and in the newer
// layout bits above its low five are shifted out.
uint32_t GpuScopeChunkWriter::StageWord(uint32_t stage, uint32_t event) const {
  if (kind_ == GpuScopeStreamKind::Dvx && version_ >= 15) return (stage << 27) | (event & 0x7FFFFFFu);
  return (stage << 16) | (event & 0xFFFFu);
}

// Stage 2, drawtype 4 and drawId 7 give 0x11000007 for Dvx 15 and later. Other streams give
// 0x00020004, with the drawId dropped and the drawtype keeping 16 bits instead of 5.
uint32_t GpuScopeChunkWriter::DrawcallWord(uint32_t stage, uint32_t drawtype, uint32_t drawId) const {
  if (kind_ == GpuScopeStreamKind::Dvx && version_ >= 15)
    return (stage << 27) | ((drawtype & 0x1Fu) << 22) | (drawId & 0x3FFFFFu);
  return (stage << 16) | (drawtype & 0xFFFFu);
}

// No count is written, so a reader has only the header's counter count to find the end of the
// packet; callers pass one value per header pair. 0x100000002 becomes the words 2, 1.
void GpuScopeChunkWriter::Values(const std::vector<uint64_t>& values) {
  for (uint64_t v : values) {
    words_.push_back(Low(v));
    words_.push_back(High(v));
  }
}

GpuScopeChunkWriter& GpuScopeChunkWriter::Stage(uint32_t stage, uint32_t event,
                                                const std::vector<uint64_t>& values) {
  words_.push_back(PacketTypesOf(kind_).stage);
  words_.push_back(StageWord(stage, event));
  Values(values);
  return *this;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::Drawcall(uint32_t stage, uint32_t drawtype,
                                                   const std::vector<uint64_t>& values, uint32_t drawId) {
  words_.push_back(PacketTypesOf(kind_).drawcall);
  words_.push_back(DrawcallWord(stage, drawtype, drawId));
  Values(values);
  return *this;
}

std::vector<uint32_t> GpuScopeChunkWriter::SurfaceWords(const GpuScopeSurface& s) const {
  const bool dvx = kind_ == GpuScopeStreamKind::Dvx;
  // Dvx 1 to 8 send all three sizes in bytes; the Vulkan-layer stream sends only the colour in bytes.
  const bool dvxBytes = dvx && version_ <= 8;
  // A 32-bit colour and 24-bit depth are sent as 4 and 3 by Dvx up to 8, as 32 and 24 by later
  // Dvx, and as 4 and 24 by Tgl.
  const uint32_t stencil = dvxBytes ? s.stencilBits / 8 : s.stencilBits;
  const uint32_t depth = dvxBytes ? s.depthBits / 8 : s.depthBits;
  const uint32_t color = (dvxBytes || !dvx) ? s.colorBits / 8 : s.colorBits;
  // One render target, msaa 4, stencil 8, depth 24 and colour 32 pack to 0x20180841 for Dvx 9, and
  // to 0x04030141 for Dvx 8 with its byte sizes.
  const uint32_t format = (s.renderTargets & 0xFu) | ((s.msaa & 0xFu) << 4) | ((stencil & 0xFFu) << 8) |
                          ((depth & 0xFFu) << 16) | ((color & 0xFFu) << 24);
  std::vector<uint32_t> w{s.width, s.height, format};
  // Dvx 1 has a five-word body: the pointer follows the format directly, with no bin fields and no
  // mode word.
  if (dvx && version_ == 1) {
    w.push_back(s.surfacePtrLo);
    w.push_back(s.surfacePtrHi);
    return w;
  }
  w.insert(w.end(), {s.numBins, s.binWidth, s.binHeight, s.surfacePtrLo, s.surfacePtrHi});
  // Render mode 3 with bucket 5 gives 0x53; setting both masks to 1 adds 0x1000 (compressed) and
  // 0x8000 (tiled), making 0x9053 where the masks are sent.
  const uint32_t modeBits = (s.renderMode & 0xFu) | ((s.bucketOrSubpass & 0xFFu) << 4);
  const uint32_t maskBits = ((s.compressedMask & 7u) << 12) | ((s.tiledMask & 7u) << 15);
  if (dvx) {
    if (version_ <= 6) {
      w.push_back(s.modeWord);
    } else if (version_ <= 8) {
      w.push_back(modeBits);
    } else {
      w.push_back(modeBits | maskBits);
    }
    return w;
  }
  w.push_back(modeBits | maskBits);
  // The Tgl body is 9 words before version 14, 11 from 14 to 16, and 13 from 17 on. A wrong count
  // here would shift every packet after the surface.
  size_t extraWords = 0;
  if (version_ >= 17) {
    extraWords = 4;
  } else if (version_ >= 14) {
    extraWords = 2;
  }
  w.insert(w.end(), s.extra.begin(), s.extra.begin() + extraWords);
  return w;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::Surface(const GpuScopeSurface& surface) {
  words_.push_back(PacketTypesOf(kind_).surface);
  const std::vector<uint32_t> body = SurfaceWords(surface);
  words_.insert(words_.end(), body.begin(), body.end());
  return *this;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::Program(const std::array<uint32_t, 7>& words) {
  words_.push_back(PacketTypesOf(kind_).program);
  words_.insert(words_.end(), words.begin(), words.end());
  return *this;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::Marker(uint32_t marker) {
  words_.push_back(PacketTypesOf(kind_).marker);
  words_.push_back(marker);
  return *this;
}

// The payload has a fixed length, so a data packet is always 12 words with its type and marker.
GpuScopeChunkWriter& GpuScopeChunkWriter::Data(uint32_t marker, const std::array<uint32_t, 10>& payload) {
  words_.push_back(PacketTypesOf(kind_).data);
  words_.push_back(marker);
  words_.insert(words_.end(), payload.begin(), payload.end());
  return *this;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::TimeSync(uint32_t marker, uint64_t cpuSeconds, uint32_t cpuNanos,
                                                   uint64_t gpuTicks) {
  // Payload word 3 stays 0 and the three tick pairs start at words 4, 6 and 8.
  return Data(marker, {Low(cpuSeconds), High(cpuSeconds), cpuNanos, 0, Low(gpuTicks), High(gpuTicks),
                       Low(gpuTicks), High(gpuTicks), Low(gpuTicks), High(gpuTicks)});
}

GpuScopeChunkWriter& GpuScopeChunkWriter::TimeSyncCP(uint32_t marker, uint64_t cpuSeconds, uint32_t cpuNanos,
                                                     uint64_t gpuTicks) {
  // The ticks directly follow the nanoseconds; the trailing zeros fill the payload to its ten
  // words.
  return Data(marker, {Low(cpuSeconds), High(cpuSeconds), cpuNanos, Low(gpuTicks), High(gpuTicks), 0, 0, 0, 0, 0});
}

GpuScopeChunkWriter& GpuScopeChunkWriter::RegData(uint32_t word) {
  words_.push_back(PacketTypesOf(kind_).regData);
  words_.push_back(word);
  return *this;
}

GpuScopeChunkWriter& GpuScopeChunkWriter::End() {
  words_.push_back(PacketTypesOf(kind_).end);
  return *this;
}

// Adds the words without a type code or any check, and leaves counterCount_ as it was.
GpuScopeChunkWriter& GpuScopeChunkWriter::Raw(std::initializer_list<uint32_t> words) {
  words_.insert(words_.end(), words.begin(), words.end());
  return *this;
}

std::vector<uint32_t> GpuScopeChunkWriter::Words() const { return words_; }

std::vector<uint8_t> GpuScopeChunkWriter::Bytes() const {
  std::vector<uint8_t> bytes(words_.size() * sizeof(uint32_t));
  // Copies words in host byte order, so the bytes are little-endian only on a little-endian host.
  if (!bytes.empty()) std::memcpy(bytes.data(), words_.data(), bytes.size());
  return bytes;
}

}  // namespace lumagrid::testing
