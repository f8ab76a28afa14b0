// Builds synthetic GPU-scope streams, the driver's word format that the parsers decode, for tests,
// benchmarks, the fuzz corpus and the driver-profiling emulator.
//
// A GpuScopeChunkWriter takes the values a record should decode to and lays them out in the words of one
// stream kind and version (stage/drawcall bit splits, surface word count, size scaling, mode-word bits).
// Values a version does not carry are not written. Raw words can be appended anywhere to build malformed
// chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumagrid::testing {

enum class GpuScopeStreamKind : uint32_t { Dvx = 1, Tgl = 2 };

struct GpuScopeCounterPair {
  uint32_t group = 0;
  uint32_t countable = 0;
};

// One surface (render pass) as the parser's record sees it. Sizes are in bits per pixel; the writer
// divides by 8 for the versions that send bytes.
struct GpuScopeSurface {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t renderTargets = 0;  // 0..15
  uint32_t msaa = 0;           // 0..15
  uint32_t stencilBits = 0;
  uint32_t depthBits = 0;
  uint32_t colorBits = 0;
  uint32_t numBins = 0;
  uint32_t binWidth = 0;
  uint32_t binHeight = 0;
  uint32_t surfacePtrLo = 0;
  uint32_t surfacePtrHi = 0;
  uint32_t renderMode = 0;       // 0..15
  uint32_t bucketOrSubpass = 0;  // Dvx bucket id or Tgl subpass index, 0..255
  uint32_t tiledMask = 0;        // 0..7
  uint32_t compressedMask = 0;   // 0..7
  uint32_t modeWord = 0;         // Dvx 2..6 only: the raw mode word, sent as is
  std::array<uint32_t, 4> extra{};  // Tgl 14+: command buffer lo/hi; Tgl 17: render pass lo/hi
};

// Wire packet type codes per stream kind.
struct GpuScopePacketTypes {
  uint32_t end, stage, drawcall, surface, program, marker, data, regData, firstInvalid;
};
const GpuScopePacketTypes& PacketTypesOf(GpuScopeStreamKind kind);

class GpuScopeChunkWriter {
 public:
  GpuScopeChunkWriter(GpuScopeStreamKind kind, uint32_t version);

  // The chunk header; scopeMode is written only for Dvx streams. Word 0 is not read by the parsers and
  // is written as 0.
  GpuScopeChunkWriter& Header(const std::vector<GpuScopeCounterPair>& counters, uint32_t scopeMode = 0);
  // Stage packet: one value per counter of the header, low word first.
  GpuScopeChunkWriter& Stage(uint32_t stage, uint32_t event, const std::vector<uint64_t>& values);
  // Drawcall packet; drawId is written only by Dvx 15.
  GpuScopeChunkWriter& Drawcall(uint32_t stage, uint32_t drawtype, const std::vector<uint64_t>& values,
                                uint32_t drawId = 0);
  GpuScopeChunkWriter& Surface(const GpuScopeSurface& surface);
  // programPtr, vertex, fragment, geometry, tessellation control, tessellation evaluation, compute.
  GpuScopeChunkWriter& Program(const std::array<uint32_t, 7>& words);
  GpuScopeChunkWriter& Marker(uint32_t marker);  // Dvx only
  GpuScopeChunkWriter& Data(uint32_t marker, const std::array<uint32_t, 10>& payload);
  // A time-synchronisation data packet: CPU seconds and nanoseconds against GPU ticks. The two later
  // timestamps equal the reference.
  GpuScopeChunkWriter& TimeSync(uint32_t marker, uint64_t cpuSeconds, uint32_t cpuNanos, uint64_t gpuTicks);
  // The CP form (Dvx marker 8, Tgl marker 5): ticks in payload words 3 and 4.
  GpuScopeChunkWriter& TimeSyncCP(uint32_t marker, uint64_t cpuSeconds, uint32_t cpuNanos, uint64_t gpuTicks);
  GpuScopeChunkWriter& RegData(uint32_t word);
  GpuScopeChunkWriter& End();  // type word 0
  GpuScopeChunkWriter& Raw(std::initializer_list<uint32_t> words);

  GpuScopeStreamKind kind() const { return kind_; }
  uint32_t version() const { return version_; }
  size_t counterCount() const { return counterCount_; }
  // The chunk as little-endian words, and as bytes.
  std::vector<uint32_t> Words() const;
  std::vector<uint8_t> Bytes() const;

  // First stage/drawcall word of this version.
  uint32_t StageWord(uint32_t stage, uint32_t event) const;
  uint32_t DrawcallWord(uint32_t stage, uint32_t drawtype, uint32_t drawId) const;
  // The surface body words of this version (without the type word).
  std::vector<uint32_t> SurfaceWords(const GpuScopeSurface& surface) const;

 private:
  void Values(const std::vector<uint64_t>& values);

  GpuScopeStreamKind kind_;
  uint32_t version_;
  size_t counterCount_ = 0;
  std::vector<uint32_t> words_;
};

}  // namespace lumagrid::testing
