// The writer's word layouts per version class, and its report tokens, capture buffers and files, pinned
// to the wire definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "testing/gpuscope_writer/GpuScopeReportWriter.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

namespace lumagrid::testing {
namespace {

// Copies the value out with memcpy because fields need not be aligned in the byte buffer: the
// 64-bit device of a Vulkan token starts at byte 12 + 24 = 36. The value is read in host byte
// order.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  EXPECT_LE(offset + sizeof(T), bytes.size());
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(GpuScopeWriter, WordLayoutsPerVersionClass) {
  GpuScopeSurface s;
  s.width = 64;
  s.height = 32;
  s.renderTargets = 4;
  s.msaa = 1;
  s.renderMode = 2;
  s.bucketOrSubpass = 0x5a;
  s.tiledMask = 5;
  s.compressedMask = 3;
  s.modeWord = 0x1234;
  s.extra = {11, 12, 13, 14};
  // One row per layout. The surface input is the same in every row apart from the three bit
  // counts, so differences in the expected words come from the kind and version alone.
  struct Case {
    GpuScopeStreamKind kind;
    uint32_t version;
    // The 8, 16 and 32 of Dvx versions 1 to 7 and the 1, 2 and 4 of versions 9 and 15 must encode
    // to the same word, while the Tgl rows mix 1 and 2 with 32.
    uint32_t stencilBits, depthBits, colorBits;  // chosen so that the format word is 0x04020114
    // Most rows put the stage at bit 16, so 3 << 16 | 2 is 0x00030002. Dvx version 15 puts it at
    // bit 27, so 3 << 27 | 2 is 0x18000002.
    uint32_t stageWord;                           // stage 3, event 2
    // Only the Dvx version 15 word carries the draw id: 3 << 27 | 9 << 22 | 5 is 0x1A400005. The
    // other layouts drop it and give 3 << 16 | 9.
    uint32_t drawcallWord;                        // stage 3, drawtype 9, draw id 5
    size_t surfaceWords;
    // Dvx version 6 passes modeWord through as 0x1234. Version 7 builds the word from fields
    // instead, 0x5a << 4 | 2 = 0x5a2, and the later rows add the compressed mask 3 at bit 12 and
    // the tiled mask 5 at bit 15, giving 0x2b5a2.
    uint32_t modeWord;  // word 8 of the surface, 0 when absent
  };
  const Case cases[] = {
      {GpuScopeStreamKind::Dvx, 1, 8, 16, 32, 0x00030002, 0x00030009, 5, 0},
      {GpuScopeStreamKind::Dvx, 6, 8, 16, 32, 0x00030002, 0x00030009, 9, 0x1234},
      {GpuScopeStreamKind::Dvx, 7, 8, 16, 32, 0x00030002, 0x00030009, 9, 0x5a2},
      {GpuScopeStreamKind::Dvx, 9, 1, 2, 4, 0x00030002, 0x00030009, 9, 0x2b5a2},
      {GpuScopeStreamKind::Dvx, 15, 1, 2, 4, 0x18000002, 0x1A400005, 9, 0x2b5a2},
      {GpuScopeStreamKind::Tgl, 8, 1, 2, 32, 0x00030002, 0x00030009, 9, 0x2b5a2},
      {GpuScopeStreamKind::Tgl, 14, 1, 2, 32, 0x00030002, 0x00030009, 11, 0x2b5a2},
      {GpuScopeStreamKind::Tgl, 17, 1, 2, 32, 0x00030002, 0x00030009, 13, 0x2b5a2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << " version " << c.version);
    GpuScopeChunkWriter w(c.kind, c.version);
    s.stencilBits = c.stencilBits;
    s.depthBits = c.depthBits;
    s.colorBits = c.colorBits;
    EXPECT_EQ(w.StageWord(3, 2), c.stageWord);
    EXPECT_EQ(w.DrawcallWord(3, 9, 5), c.drawcallWord);
    const std::vector<uint32_t> surface = w.SurfaceWords(s);
    ASSERT_EQ(surface.size(), c.surfaceWords);
    EXPECT_EQ(surface[2], 0x04020114u);
    if (c.surfaceWords >= 9) {
      EXPECT_EQ(surface[8], c.modeWord);
    }
    // The clamp keeps the start iterator valid for the five-word surface, whose tail is then
    // empty. Eleven words leave the extras 11 and 12, thirteen leave all four.
    const std::vector<uint32_t> extra(surface.begin() + std::min<size_t>(9, surface.size()), surface.end());
    EXPECT_EQ(extra, std::vector<uint32_t>(s.extra.begin(), s.extra.begin() + extra.size()));
  }
}

TEST(GpuScopeWriter, HeadersAndPacketFraming) {
  // Each 64-bit counter value takes two words, low word first, so 0x100000002 appears as 2, 1. An
  // empty data payload is still written as ten zero words, and End adds a single 0.
  const std::vector<uint32_t> dvx = GpuScopeChunkWriter(GpuScopeStreamKind::Dvx, 15)
                                        .Header({{1, 2}, {3, 4}}, 6)
                                        .Stage(1, 1, {0x100000002ull, 3})
                                        .Marker(4)
                                        .Data(5, {})
                                        .RegData(9)
                                        .End()
                                        .Words();
  const std::vector<uint32_t> dvxExpected = {0, 15, 6, 2, 1, 2, 3, 4,      // header
                                             1, 0x08000001, 2, 1, 3, 0,    // stage, two values
                                             5, 4,                         // marker
                                             6, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // data
                                             7, 9, 0};                     // register data, end
  EXPECT_EQ(dvx, dvxExpected);
  // The Tgl header has no room for the mode, so the 6 passed here leaves no trace. Its data and
  // register packets are numbered 5 and 6, one lower than in the Dvx stream.
  const std::vector<uint32_t> tgl =
      GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17).Header({{1, 2}}, 6).Data(4, {}).RegData(9).Words();
  const std::vector<uint32_t> tglExpected = {0, 17, 1, 1, 2, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 9};
  EXPECT_EQ(tgl, tglExpected);
  // A time marker: CPU seconds and nanoseconds, then the reference ticks and two later copies.
  const std::vector<uint32_t> sync =
      GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17).TimeSync(4, 0x100000003ull, 500000, 0x200000010ull).Words();
  EXPECT_EQ(sync, (std::vector<uint32_t>{5, 4, 3, 1, 500000, 0, 0x10, 2, 0x10, 2, 0x10, 2}));
  const std::vector<uint32_t> cp =
      GpuScopeChunkWriter(GpuScopeStreamKind::Dvx, 15).TimeSyncCP(8, 3, 7, 0x500000004ull).Words();
  // Here the nanoseconds take a single word, so the ticks start at payload word 3 instead of 4,
  // and zeros pad the payload to ten words.
  EXPECT_EQ(cp, (std::vector<uint32_t>{6, 8, 3, 0, 7, 4, 5, 0, 0, 0, 0, 0}));
}

TEST(GpuScopeWriter, ReportTokensCarryTheirHeads) {
  const std::vector<uint8_t> chunk = GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17).Header({{1, 2}}).Bytes();
  VkReportInfo info;
  info.device = 0x1122334455667788ull;
  info.commandBuffer = 0xAABBCCDDull;
  info.callIndex = 77;
  info.gpuScopeMode = 5;
  const std::vector<uint8_t> vk = MakeVkReportToken(chunk, info);
  // A token is a 12-byte header, a fixed head of 48 bytes for Vulkan or 32 for GLES, and then the
  // unchanged chunk.
  ASSERT_EQ(vk.size(), 12 + 48 + chunk.size());
  EXPECT_EQ(At<uint32_t>(vk, 0), TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT);
  // The length field leaves out the 12-byte header itself, so a reader steps from one token to the
  // next by 12 plus this value.
  EXPECT_EQ(At<uint32_t>(vk, 4), 48 + chunk.size());
  // This header word keeps just the low half of the device handle; the full 64 bits are in the
  // head.
  EXPECT_EQ(At<uint32_t>(vk, 8), 0x55667788u);
  const size_t head = 12;
  EXPECT_EQ(At<uint32_t>(vk, head + 0), 48u);
  EXPECT_EQ(At<uint32_t>(vk, head + 4), chunk.size());
  // The head repeats chunk words 1 and 2, which for this Tgl header are the version 17 and the
  // counter count 1.
  EXPECT_EQ(At<uint32_t>(vk, head + 8), 17u);  // data word 1
  EXPECT_EQ(At<uint32_t>(vk, head + 12), 5u);
  EXPECT_EQ(At<uint32_t>(vk, head + 16), 1u);  // data word 2
  EXPECT_EQ(At<uint64_t>(vk, head + 24), info.device);
  EXPECT_EQ(At<uint64_t>(vk, head + 32), info.commandBuffer);
  EXPECT_EQ(At<uint32_t>(vk, head + 40), 77u);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), vk.begin() + head + 48));

  const std::vector<uint8_t> gles = MakeGlesReportToken(chunk, 0xC0FFEEull, 3);
  ASSERT_EQ(gles.size(), 12 + 32 + chunk.size());
  EXPECT_EQ(At<uint32_t>(gles, 4), 32 + chunk.size());
  EXPECT_EQ(At<uint32_t>(gles, 8), 3u);
  EXPECT_EQ(At<uint32_t>(gles, 12 + 4), chunk.size());
  EXPECT_EQ(At<uint64_t>(gles, 12 + 24), 0xC0FFEEull);
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), gles.begin() + 12 + 32));

  // A report of a chunk too short to hold words 1 and 2 copies zeros.
  const std::vector<uint8_t> tiny = MakeVkReportToken({1, 0, 0, 0}, info);
  // The four-byte chunk has word 0 alone, whose value 1 must not show up in either field.
  EXPECT_EQ(At<uint32_t>(tiny, head + 8), 0u);
  EXPECT_EQ(At<uint32_t>(tiny, head + 16), 0u);
}

TEST(GpuScopeWriter, CaptureBufferAndSavedFile) {
  const std::vector<uint8_t> token = MakeGlesReportToken({1, 2, 3, 4}, 9);
  CaptureBufferWriter vulkan(1234, true, -5);
  vulkan.Append(token).Append(token);
  const std::vector<uint8_t>& bytes = vulkan.Bytes();
  // Tokens follow the 16-byte file header back to back with no padding. Each one here is 12 + 32 +
  // 4 = 48 bytes, so the buffer holds 112.
  ASSERT_EQ(bytes.size(), 16 + 2 * token.size());
  EXPECT_EQ(At<uint32_t>(bytes, 0), 1234u);
  EXPECT_EQ(At<uint32_t>(bytes, 4), CAPTURE_HEADER_MARKER_VULKAN);
  EXPECT_EQ(At<int64_t>(bytes, 8), -5);
  // A capture that is not Vulkan leaves the marker word zero rather than writing a different
  // marker.
  EXPECT_EQ(At<uint32_t>(CaptureBufferWriter(1, false, 0).Bytes(), 4), 0u);

  const std::string path = ::testing::TempDir() + "gpuscope_writer_capture.bin";
  ASSERT_TRUE(vulkan.Save(path));
  std::ifstream in(path, std::ios::binary);
  // Binary mode and the unformatted stream iterators keep every byte, including those that look
  // like whitespace or line ends.
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
  std::remove(path.c_str());
  // Save reports a path it cannot open through its return value and does not create the directory.
  EXPECT_FALSE(vulkan.Save(::testing::TempDir() + "no-such-dir/capture.bin"));
}

}  // namespace
}  // namespace lumagrid::testing
