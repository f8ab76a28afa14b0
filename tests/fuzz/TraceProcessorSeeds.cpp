// Seeds of the trace processor's intake: capture buffers written by the capture-buffer writer around
// report tokens of both layouts (the Vulkan layer's, the GL ES driver shim's), with chunks of every
// version class from the stream writer, binned and direct surfaces, and a few malformed buffers.
#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/PeerTokens.h"

namespace lumagrid::fuzz {
namespace {

using namespace peer;
using lumagrid::testing::CaptureBufferWriter;
using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;
using lumagrid::testing::MakeGlesReportToken;
using lumagrid::testing::MakeVkReportToken;

constexpr uint8_t kTgl = 1, kDrawId = 0x10, kMerge = 0x20;
constexpr uint8_t Model(uint8_t m) { return static_cast<uint8_t>(m << 1); }

// Two bins of one surface, with a second surface drawn directly.
std::vector<uint8_t> Binned(GpuScopeStreamKind kind, uint32_t version) {
  GpuScopeSurface binned;
  binned.width = 64;
  binned.height = 32;
  binned.numBins = 2;
  binned.binWidth = 32;
  binned.binHeight = 32;
  binned.renderMode = 1;
  GpuScopeSurface direct = binned;
  direct.numBins = 1;
  direct.renderMode = 2;
  GpuScopeChunkWriter w(kind, version);
  w.Header({{0, 0}, {5, 1}}, 1).Surface(binned);
  for (uint64_t bin = 0; bin < 2; ++bin) {
    const uint64_t t = 600 * (1 + 10 * bin);
    w.Stage(1, 1, {t, 1}).Drawcall(1, 3, {t + 60, 2}, 1).Stage(1, 2, {t + 120, 3});
    w.Stage(3, 1, {t + 180, 4}).Drawcall(3, 3, {t + 240, 5}, 1).Drawcall(3, 1, {t + 300, 6}, 2).Stage(3, 2, {t + 360, 7});
  }
  w.Surface(direct).Stage(3, 1, {20000, 8}).Drawcall(3, 3, {20600, 9}, 3).Stage(3, 2, {21200, 10});
  if (kind == GpuScopeStreamKind::Dvx) w.Marker(1);
  w.TimeSync(kind == GpuScopeStreamKind::Dvx ? 5 : 4, 100, 5000, 6000).End();
  return w.Bytes();
}

std::vector<uint8_t> VkBuffer(std::initializer_list<std::vector<uint8_t>> chunks) {
  CaptureBufferWriter buffer(1234, true, 0);
  uint32_t call = 40;
  for (const auto& chunk : chunks) buffer.Append(MakeVkReportToken(chunk, {0xD0, 0xCB, call++, 1}));
  return buffer.Bytes();
}

std::vector<uint8_t> GlesBuffer(std::initializer_list<std::vector<uint8_t>> chunks) {
  CaptureBufferWriter buffer(1234, false, 0);
  for (const auto& chunk : chunks) buffer.Append(MakeGlesReportToken(chunk, 0xC0));
  return buffer.Bytes();
}

}  // namespace

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  for (uint32_t version : {3u, 8u, 14u, 17u}) {
    seeds.push_back({"vk" + std::to_string(version), Prefixed({uint8_t(kTgl | Model(4) | kMerge)},
                                                             VkBuffer({Binned(GpuScopeStreamKind::Tgl, version),
                                                                       Chunk(GpuScopeStreamKind::Tgl, version)}))});
  }
  for (uint32_t version : {1u, 2u, 7u, 9u, 15u}) {
    seeds.push_back({"gles" + std::to_string(version),
                     Prefixed({uint8_t(Model(3) | kDrawId | kMerge)},
                              GlesBuffer({Binned(GpuScopeStreamKind::Dvx, version), Chunk(GpuScopeStreamKind::Dvx, version)}))});
  }
  seeds.push_back({"vk_unmerged_old_model", Prefixed({uint8_t(kTgl | Model(1))}, VkBuffer({Binned(GpuScopeStreamKind::Tgl, 17)}))});
  seeds.push_back({"gles_no_metrics", Prefixed({uint8_t(0x40 | Model(5))}, GlesBuffer({Binned(GpuScopeStreamKind::Dvx, 15)}))});
  // A layout that does not match the stream kind, and a report whose head overstates its data.
  seeds.push_back({"vk_layout_dvx_stream", Prefixed({Model(4)}, VkBuffer({Binned(GpuScopeStreamKind::Dvx, 15)}))});
  std::vector<uint8_t> overstated = VkBuffer({Chunk(GpuScopeStreamKind::Tgl, 17)});
  const uint32_t big = 0x7FFFFFF0u;
  std::memcpy(overstated.data() + sizeof(CaptureHeader) + sizeof(TSTREAMHeader) +
                  offsetof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK, dataSize),
              &big, sizeof(big));
  seeds.push_back({"vk_overstated_data", Prefixed({uint8_t(kTgl | Model(4))}, overstated)});
  std::vector<uint8_t> cut = GlesBuffer({Binned(GpuScopeStreamKind::Dvx, 15)});
  cut.resize(cut.size() - 6);
  seeds.push_back({"gles_cut", Prefixed({Model(3)}, cut)});
  seeds.push_back({"header_only", Prefixed({kTgl}, VkBuffer({}))});
  return seeds;
}

}  // namespace lumagrid::fuzz
