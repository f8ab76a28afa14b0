// Seeds of the GPU-scope parser target, made with the stream writer: one well-formed chunk per version
// class and a few malformed ones. Byte 0 of an input selects the stream kind and the hardware type; the
// rest is the chunk.
#include <cstring>

#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace lumagrid::fuzz {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Selector byte: bit 0 the stream kind (0 Dvx, 1 Tgl), bits 1 to 3 the hardware type.
std::vector<uint8_t> Input(GpuScopeStreamKind kind, uint32_t hardwareType, const std::vector<uint8_t>& chunk) {
  std::vector<uint8_t> input(1 + chunk.size());
  input[0] = static_cast<uint8_t>((kind == GpuScopeStreamKind::Tgl ? 1 : 0) | (hardwareType << 1));
  if (!chunk.empty()) std::memcpy(input.data() + 1, chunk.data(), chunk.size());
  return input;
}

std::vector<uint8_t> FullChunk(GpuScopeStreamKind kind, uint32_t version, uint32_t renderMode) {
  GpuScopeSurface surface;
  surface.width = 1280;
  surface.height = 720;
  surface.renderMode = renderMode;
  surface.numBins = 6;
  GpuScopeChunkWriter w(kind, version);
  w.Header({{0, 0}, {27, 0}}, 1)
      .Surface(surface)
      .Stage(3, 1, {1, 2})
      .Drawcall(3, 3, {3, 4}, 1)
      .Drawcall(3, 1, {5, 6}, 2)
      .Drawcall(3, 3, {7, 8}, 3)
      .Stage(3, 2, {9, 10})
      .Program({1, 2, 3, 4, 5, 6, 7});
  if (kind == GpuScopeStreamKind::Dvx) w.Marker(1);
  w.TimeSync(kind == GpuScopeStreamKind::Dvx ? 5 : 4, 100, 5000, 0xFFFFFFF0ull);
  return w.Bytes();
}

}  // namespace

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  const std::pair<GpuScopeStreamKind, uint32_t> classes[] = {
      {GpuScopeStreamKind::Dvx, 1},  {GpuScopeStreamKind::Dvx, 2},  {GpuScopeStreamKind::Dvx, 7},
      {GpuScopeStreamKind::Dvx, 9},  {GpuScopeStreamKind::Dvx, 15}, {GpuScopeStreamKind::Tgl, 3},
      {GpuScopeStreamKind::Tgl, 8},  {GpuScopeStreamKind::Tgl, 14}, {GpuScopeStreamKind::Tgl, 17},
  };
  for (const auto& [kind, version] : classes) {
    const std::string name = std::string(kind == GpuScopeStreamKind::Dvx ? "dvx" : "tgl") + std::to_string(version);
    seeds.push_back({name, Input(kind, 4, FullChunk(kind, version, 1))});
    seeds.push_back({name + "_hw3", Input(kind, 3, FullChunk(kind, version, 2))});
  }
  seeds.push_back({"tgl_regdata", Input(GpuScopeStreamKind::Tgl, 4,
                                        GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17).Header({}).RegData(1).Bytes())});
  seeds.push_back({"dvx_big_count", Input(GpuScopeStreamKind::Dvx, 0,
                                          GpuScopeChunkWriter(GpuScopeStreamKind::Dvx, 9).Raw({0, 9, 0, 0x7FFFFFFF}).Bytes())});
  seeds.push_back({"empty", Input(GpuScopeStreamKind::Tgl, 0, {})});
  return seeds;
}

}  // namespace lumagrid::fuzz
