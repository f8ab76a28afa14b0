// One parser class per range of stream versions; each decodes the stage, drawcall and surface packets
// the way its versions lay them out. A class that defines stage and drawcall bodies also overrides
// ParsePacket, to run the chunk with the decoding of those bodies inlined into the packet loop for
// itself and the classes below that inherit them; an object of any other class derived from it runs
// the base's loop, every body through its slot.
#pragma once

#include "gpuscope/GPUScopeParserBase.h"

namespace GPUScopeAPI {

// Dvx 1: 16/16 stage and drawcall words, 5-word surfaces with sizes in bytes.
class DvxParserV01 : public DvxParserBase {
 public:
  using DvxParserBase::DvxParserBase;
  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseDvxCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) override;
  bool ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) override;
  bool ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) override;
  bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) override;
  bool ParseDvxProgram(uint32_t** cursor, DvxGpuScopeProgramPacketStruct& out) override;
  bool ParseDvxMarker(uint32_t** cursor, DvxGpuScopeMarkerPacketStruct& out) override;
  bool ParseDvxData(uint32_t** cursor, DvxGpuScopeDataPacketStruct& out) override;
  bool ParseDvxRegData(uint32_t** cursor, DvxGpuScopeRegDataPacketStruct& out) override;

 protected:
  // How a version lays out the words of a 9-word surface after the bin and pointer words.
  enum class ModeWord { Raw, RenderModeAndBucket, WithMasks };
  // Compiled per version, so that each reads its words without a loop or a test of its layout.
  template <bool kSizesInBytes, ModeWord kMode>
  bool ParseSurfaceBody(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out);
};

// Dvx 2 to 6: 9-word surfaces, the mode word kept raw.
class DvxParserV02 : public DvxParserV01 {
 public:
  using DvxParserV01::DvxParserV01;
  bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) override;
};

// Dvx 7 and 8: render mode and bucket in the mode word.
class DvxParserV07 : public DvxParserV01 {
 public:
  using DvxParserV01::DvxParserV01;
  bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) override;
};

// Dvx 9 to 14: sizes as sent, tiled and compressed masks.
class DvxParserV09 : public DvxParserV01 {
 public:
  using DvxParserV01::DvxParserV01;
  bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) override;
};

// Dvx 15: 5/27 stage words and 5/5/22 drawcall words with a draw id.
class DvxParserV15 : public DvxParserV01 {
 public:
  using DvxParserV01::DvxParserV01;
  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseDvxStage(uint32_t** cursor, uint32_t count, DvxGpuScopeStagePacketStruct& out) override;
  bool ParseDvxDrawcall(uint32_t** cursor, uint32_t count, DvxGpuScopeDrawcallPacketStruct& out) override;
  bool ParseDvxSurface(uint32_t** cursor, DvxGpuScopeSurfacePacketStruct& out) override;
};

// Tgl 0 to 8 and 10 to 13: 16/16 words, 9-word surfaces.
class TglParserV8 : public TglParserBase {
 public:
  using TglParserBase::TglParserBase;
  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseTglCounters(uint32_t** cursor, uint32_t count, std::vector<uint64_t>& out) override;
  bool ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) override;
  bool ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) override;
  bool ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) override;
  bool ParseTglProgram(uint32_t** cursor, TglGpuScopeProgramPacketStruct& out) override;
  bool ParseTglData(uint32_t** cursor, TglGpuScopeDataPacketStruct& out) override;
  bool ParseTglRegData(uint32_t** cursor, TglGpuScopeRegDataPacketStruct& out) override;

 protected:
  // kExtraWords: the words after the 9 that every version has. Compiled per version, as the GL ES one.
  template <uint32_t kExtraWords>
  bool ParseSurfaceBody(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out);
};

// Tgl 8 on family-6 GPUs, whose driver reports the visibility pass of a hardware-binned surface as a
// render stage: relabels it.
class TglParserV8HwF6x : public TglParserV8 {
 public:
  using TglParserV8::TglParserV8;
  bool ParsePacket(uint32_t* data, size_t size) override;
  bool ParseTglStage(uint32_t** cursor, uint32_t count, TglGpuScopeStagePacketStruct& out) override;
  bool ParseTglDrawcall(uint32_t** cursor, uint32_t count, TglGpuScopeDrawcallPacketStruct& out) override;
  bool ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) override;

 private:
  // The relabelling, after the packet has parsed.
  void RelabelStage(TglGpuScopeStagePacketStruct& out);
  void RelabelDrawcall(TglGpuScopeDrawcallPacketStruct& out);

  uint8_t stageArmed_ = 0;
  uint8_t stageDone_ = 0;
  uint8_t drawcallArmed_ = 0;
  uint8_t drawcallDone_ = 0;
  uint8_t beginSeen_ = 0;
};

// Tgl 14 to 16: 11-word surfaces carrying the command buffer.
class TglParserV14 : public TglParserV8 {
 public:
  using TglParserV8::TglParserV8;
  bool ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) override;
};

// Tgl 17: 13-word surfaces carrying the command buffer and the render pass.
class TglParserV17 : public TglParserV8 {
 public:
  using TglParserV8::TglParserV8;
  bool ParseTglSurface(uint32_t** cursor, TglGpuScopeSurfacePacketStruct& out) override;
};

}  // namespace GPUScopeAPI
