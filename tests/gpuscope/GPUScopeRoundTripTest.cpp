// Writer to parser, for every version class: the delegate sees the header first, then every packet in
// stream order with the values that were written, laid out in that version's words.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/gpuscope/RecordingDelegate.h"

namespace GPUScopeAPI {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeCounterPair;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Writes chunks with GpuScopeChunkWriter, parses them and compares the calls collected by a
// RecordingDelegate with calls built by hand. Written turns the shared inputs and a VersionClass
// row into words, and Expected builds from the same row the records that should come out, so the
// two must change together. The first two tests walk kClasses with that pair, once word-aligned
// and once at shifted byte offsets. The other two build their own chunks, for empty counter lists
// and for packed words set bit by bit.
const std::vector<GpuScopeCounterPair> kCounters = {{0, 0}, {27, 0}, {7, 0x1234}};
// A counter pair comes back as one 64-bit word, first member in the low half and second in the
// high half: {7, 0x1234} becomes 0x0000123400000007.
const std::vector<uint64_t> kCounterWords = {0, 27, 7 | (uint64_t{0x1234} << 32)};
// The second value has 0x100 in its high word and 7 in its low word, so swapped halves or a
// dropped high word would show.
const std::vector<uint64_t> kValues = {1000, (uint64_t{1} << 40) | 7, 0xFFFFFFFFFFFFFFFFull};
// Seven different words, one for each field of the program record, so that two swapped fields
// cannot compare equal.
const std::array<uint32_t, 7> kProgram = {0xdeadbeef, 1, 2, 3, 4, 5, 6};
const std::array<uint32_t, 10> kPayload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// One full surface serves every version class, and the VersionClass row decides which fields are
// expected back. The expectations repeat these values as literals, so a change here needs the same
// change in FillCommonSurface, Expected and the mode words of kClasses.
GpuScopeSurface InputSurface() {
  GpuScopeSurface s;
  s.width = 1920;
  s.height = 1080;
  s.renderTargets = 4;
  s.msaa = 1;
  s.stencilBits = 8;
  s.depthBits = 16;
  s.colorBits = 32;
  s.numBins = 12;
  s.binWidth = 256;
  s.binHeight = 128;
  s.surfacePtrLo = 0xabcdef01;
  s.surfacePtrHi = 0x7f;
  s.renderMode = 2;
  // One input for two record fields: Dvx delivers it as bucketId, Tgl as subpassIdx.
  s.bucketOrSubpass = 0x5a;
  s.tiledMask = 5;
  s.compressedMask = 3;
  // Expected back as it stands for Dvx 4 only. From Dvx 8 on, the expected mode word is made up of
  // the render mode, the bucket and, later, the masks.
  s.modeWord = 0x1234;
  s.extra = {11, 12, 13, 14};
  return s;
}

// What of the surface each version class carries.
struct VersionClass {
  GpuScopeStreamKind kind;
  uint32_t version;
  const char* model;
  bool bins;           // bin count and sizes
  uint32_t modeWord;   // Dvx: the raw mode word as decoded
  bool renderAndBucket;
  bool masks;
  // How many leading elements of the input's extra array come back: with 2 these are 11 and 12,
  // and the rest of the record's array stays as constructed.
  size_t extraWords;   // Tgl
  // When false, a Dvx drawcall is expected with id -1, although Written passes 5 for every class.
  bool drawId;         // Dvx 15
};

// The Dvx mode words follow from InputSurface. Version 8 packs render mode 2 in the low four bits
// and bucket 0x5a above it: (0x5a << 4) | 2 = 0x5a2. Versions 9 and 15 add the compressed mask 3
// at bit 12 and the tiled mask 5 at bit 15: 0x3000 + 0x28000 + 0x5a2 = 0x2b5a2.
const VersionClass kClasses[] = {
    {GpuScopeStreamKind::Dvx, 1, "Corvane (TM) 640", false, 0, false, false, 0, false},
    {GpuScopeStreamKind::Dvx, 4, "Corvane (TM) 640", true, 0x1234, false, false, 0, false},
    {GpuScopeStreamKind::Dvx, 8, "Corvane (TM) 640", true, 0x5a2, true, false, 0, false},
    {GpuScopeStreamKind::Dvx, 9, "Corvane (TM) 640", true, 0x2b5a2, true, true, 0, false},
    {GpuScopeStreamKind::Dvx, 15, "Corvane (TM) 640", true, 0x2b5a2, true, true, 0, true},
    {GpuScopeStreamKind::Tgl, 3, "Corvane (TM) 640", true, 0, true, true, 0, false},
    {GpuScopeStreamKind::Tgl, 8, "Corvane (TM) 640", true, 0, true, true, 0, false},  // relabels nothing here
    {GpuScopeStreamKind::Tgl, 8, "Corvane (TM) 540", true, 0, true, true, 0, false},
    {GpuScopeStreamKind::Tgl, 14, "Corvane (TM) 640", true, 0, true, true, 2, false},
    {GpuScopeStreamKind::Tgl, 17, "Corvane (TM) 640", true, 0, true, true, 4, false},
};

// A template because the Dvx and Tgl surface records are separate types that share these field
// names. Fields the version does not carry are left as the record was constructed, so the
// comparison also checks that the parser leaves them alone.
template <typename Surface>
void FillCommonSurface(const VersionClass& c, Surface& s) {
  s.width = 1920;
  s.height = 1080;
  s.RT = 4;
  s.MSAA = 1;
  s.stencil = 8;
  s.depth = 16;
  s.color = 32;
  if (c.bins) {
    s.numBins = 12;
    s.binWidth = 256;
    s.binHeight = 128;
  }
  s.surfacePtrLo = 0xabcdef01;
  s.surfacePtrHi = 0x7f;
  if (c.renderAndBucket) s.renderMode = 2;
  if (c.masks) {
    s.tiledMask = 5;
    s.compressedMask = 3;
  }
}

// Calls are listed in the order in which Written emits the packets. The owner is left null because
// no parser exists at this point; the first test checks it separately.
std::vector<Call> Expected(const VersionClass& c) {
  std::vector<Call> calls;
  auto add = [&](Slot slot, AnyRecord record) { calls.push_back(Call{slot, std::move(record), nullptr}); };
  const bool dvx = c.kind == GpuScopeStreamKind::Dvx;
  // Both kinds deliver stage packets as this same record type, so one pair serves both branches.
  // The two differ only in their second field, 1 before the drawcall and 2 after it.
  const DvxGpuScopeStagePacketStruct header{3, 1, kValues};
  const DvxGpuScopeStagePacketStruct footer{3, 2, kValues};
  if (dvx) {
    // The 3 is the second argument that Written gives to Header; the Tgl header record below has
    // no field for it.
    add(Slot::DvxHeader, DvxGpuScopeHeaderStruct{c.version, 3, kCounterWords});
    DvxGpuScopeSurfacePacketStruct s;
    FillCommonSurface(c, s);
    s.modeWord = c.modeWord;
    if (c.renderAndBucket) s.bucketId = 0x5a;
    add(Slot::DvxSurface, s);
    add(Slot::DvxStage, header);
    add(Slot::DvxDrawcall, DvxGpuScopeDrawcallPacketStruct{3, 9, c.drawId ? 5 : -1, kValues});
    add(Slot::DvxStage, footer);
    add(Slot::DvxProgram, DvxGpuScopeProgramPacketStruct{0xdeadbeef, 1, 2, 3, 4, 5, 6});
    add(Slot::DvxMarker, DvxGpuScopeMarkerPacketStruct{DvxGpuScopeMarkerNewBin});
    add(Slot::DvxData, DvxGpuScopeDataPacketStruct{DvxGpuScopeMarkerNewFrame, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  } else {
    add(Slot::TglHeader, TglGpuScopeHeaderStruct{c.version, kCounterWords});
    TglGpuScopeSurfacePacketStruct s;
    FillCommonSurface(c, s);
    s.subpassIdx = 0x5a;
    for (size_t i = 0; i < c.extraWords; ++i) s.extra[i] = 11 + static_cast<uint32_t>(i);
    add(Slot::TglSurface, s);
    add(Slot::TglStage, header);
    add(Slot::TglDrawcall, TglGpuScopeDrawcallPacketStruct{3, 8, kValues});
    add(Slot::TglStage, footer);
    add(Slot::TglProgram, DvxGpuScopeProgramPacketStruct{0xdeadbeef, 1, 2, 3, 4, 5, 6});
    add(Slot::TglData, DvxGpuScopeDataPacketStruct{TglGpuScopeMarkerNewFrame, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}});
  }
  return calls;
}

// The writer gets the same calls for every class apart from the draw type, 9 for Dvx and 8 for
// Tgl, and the marker. Leaving out what a version cannot carry is the writer's work, not done
// here.
std::vector<uint32_t> Written(const VersionClass& c) {
  const bool dvx = c.kind == GpuScopeStreamKind::Dvx;
  GpuScopeChunkWriter w(c.kind, c.version);
  w.Header(kCounters, 3)
      .Surface(InputSurface())
      .Stage(3, 1, kValues)
      .Drawcall(3, dvx ? 9 : 8, kValues, 5)
      .Stage(3, 2, kValues)
      .Program(kProgram);
  if (dvx) w.Marker(DvxGpuScopeMarkerNewBin);
  // The 1 is expected back as the NewFrame marker value of either kind.
  w.Data(1, kPayload);
  return w.Words();
}

TEST(GPUScopeRoundTrip, EveryVersionClassDeliversHeaderThenPacketsInOrder) {
  for (const VersionClass& c : kClasses) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " version " << c.version << " "
                                    << c.model);
    // The cast carries the number over unchanged, so GpuScopeStreamKind and GPUScopeAPIType must
    // give the same kinds the same values.
    auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.kind), c.model);
    RecordingDelegate delegate;
    parser->SetDelegate(&delegate);
    std::vector<uint32_t> words = Written(c);
    ASSERT_TRUE(parser->ParseGPUScopeAPIBuffer(words.data(), words.size() * 4));
    EXPECT_EQ(delegate.calls, Expected(c));
    for (const Call& call : delegate.calls) EXPECT_EQ(call.owner, parser.get());
  }
}

// A chunk handed on from a capture buffer may start at any byte: every word is read as bytes, so the
// records are the same at every offset (and the undefined-behaviour checker sees no misaligned load).
TEST(GPUScopeRoundTrip, EveryVersionClassReadsAChunkAtAnyByteOffset) {
  for (const VersionClass& c : kClasses) {
    const std::vector<uint32_t> words = Written(c);
    const size_t bytes = words.size() * 4;
    // One spare word makes room for the shift: at the largest offset, 3, the chunk ends at bytes +
    // 3, within the bytes + 4 allocated.
    std::vector<uint32_t> storage(words.size() + 1);
    for (size_t offset = 1; offset < 4; ++offset) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " version " << c.version << " "
                                      << c.model << " at byte offset " << offset);
      auto* at = reinterpret_cast<uint8_t*>(storage.data()) + offset;
      std::memcpy(at, words.data(), bytes);
      auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.kind), c.model);
      RecordingDelegate delegate;
      parser->SetDelegate(&delegate);
      ASSERT_TRUE(parser->ParseGPUScopeAPIBuffer(reinterpret_cast<uint32_t*>(at), bytes));
      EXPECT_EQ(delegate.calls, Expected(c));
    }
  }
}

TEST(GPUScopeRoundTrip, HeaderOnlyChunkAndZeroCounterStages) {
  for (GpuScopeStreamKind kind : {GpuScopeStreamKind::Dvx, GpuScopeStreamKind::Tgl}) {
    auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(kind), "Corvane (TM) 640");
    RecordingDelegate delegate;
    parser->SetDelegate(&delegate);
    std::vector<uint32_t> headerOnly = GpuScopeChunkWriter(kind, 14).Header(kCounters).Words();
    // A chunk that ends right after its header is a success with one call, not a truncated stream.
    ASSERT_TRUE(parser->ParseGPUScopeAPIBuffer(headerOnly.data(), headerOnly.size() * 4));
    ASSERT_EQ(delegate.calls.size(), 1u);

    // With no counters a stage packet is its type word and one word: two of them fill exactly 4 words.
    std::vector<uint32_t> noCounters = GpuScopeChunkWriter(kind, 14).Header({}).Stage(3, 1, {}).Stage(3, 2, {}).Words();
    // Without counters a Dvx header takes 4 words and a Tgl header 3, so the whole chunk is 8 or 7
    // words.
    EXPECT_EQ(noCounters.size(), (kind == GpuScopeStreamKind::Dvx ? 4u : 3u) + 4u);
    delegate.calls.clear();
    // The same parser has just read a header with three counters. The new header must replace that
    // count, or each stage packet would be taken to be longer than its two words.
    ASSERT_TRUE(parser->ParseGPUScopeAPIBuffer(noCounters.data(), noCounters.size() * 4));
    ASSERT_EQ(delegate.calls.size(), 3u);
    EXPECT_EQ(std::get<DvxGpuScopeStagePacketStruct>(delegate.calls[2].record), (DvxGpuScopeStagePacketStruct{3, 2, {}}));
  }
}

// The word layouts the format describes, decoded from raw words.
TEST(GPUScopeRoundTrip, DocumentedWordExamplesDecodeAsStated) {
  struct Case {
    GpuScopeStreamKind kind;
    uint32_t version;
    uint32_t drawcallWord;
    uint32_t stage, drawtype;
    int32_t drawId;
    uint32_t stencil, depth, color;
  };
  // The Dvx 15 drawcall word holds the stage from bit 27, the draw type from bit 22 and the draw
  // id below: 3, 9 and 5. The other rows split 0x00030001 at bit 16 into stage 3 and type 1, with
  // no id. For one format word, Dvx 1 expects all three sizes times eight, while Tgl 8 expects
  // only the colour size scaled, 4 to 32.
  const Case cases[] = {
      {GpuScopeStreamKind::Dvx, 15, (3u << 27) | (9u << 22) | 5u, 3, 9, 5, 1, 2, 4},
      {GpuScopeStreamKind::Dvx, 9, 0x00030001u, 3, 1, -1, 1, 2, 4},
      {GpuScopeStreamKind::Dvx, 1, 0x00030001u, 3, 1, -1, 8, 16, 32},
      {GpuScopeStreamKind::Tgl, 8, 0x00030001u, 3, 1, -1, 1, 2, 32},
  };
  // The low byte holds two fields: 4 render targets in its low four bits and MSAA 1 in its high
  // four. Stencil, depth and colour take a byte each after it.
  const uint32_t format = 0x04020114;  // bytes 0x14, 1, 2, 4
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    const bool dvx = c.kind == GpuScopeStreamKind::Dvx;
    GpuScopeChunkWriter w(c.kind, c.version);
    // Packet type 2 is a drawcall, only its one word long because there are no counters. Type 3
    // opens a surface of width 64 and height 32, followed by the format word.
    w.Header({}).Raw({2, c.drawcallWord, 3, 64, 32, format});
    // The surface must be filled to its exact length for the version. Dvx 1 has no bin fields or
    // mode word, so two words follow the format instead of six.
    const size_t surfaceWords = (dvx && c.version == 1) ? 2 : 6;
    for (size_t i = 0; i < surfaceWords; ++i) w.Raw({0});
    auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.kind), "Corvane (TM) 540");
    RecordingDelegate delegate;
    parser->SetDelegate(&delegate);
    std::vector<uint32_t> words = w.Words();
    ASSERT_TRUE(parser->ParseGPUScopeAPIBuffer(words.data(), words.size() * 4));
    ASSERT_EQ(delegate.calls.size(), 3u);
    if (dvx) {
      const auto& d = std::get<DvxGpuScopeDrawcallPacketStruct>(delegate.calls[1].record);
      EXPECT_EQ(d, (DvxGpuScopeDrawcallPacketStruct{c.stage, c.drawtype, c.drawId, {}}));
      const auto& s = std::get<DvxGpuScopeSurfacePacketStruct>(delegate.calls[2].record);
      EXPECT_EQ(std::vector<uint32_t>({s.RT, s.MSAA, s.stencil, s.depth, s.color}),
                std::vector<uint32_t>({4, 1, c.stencil, c.depth, c.color}));
    } else {
      const auto& d = std::get<TglGpuScopeDrawcallPacketStruct>(delegate.calls[1].record);
      EXPECT_EQ(d, (TglGpuScopeDrawcallPacketStruct{c.stage, c.drawtype, {}}));
      const auto& s = std::get<TglGpuScopeSurfacePacketStruct>(delegate.calls[2].record);
      EXPECT_EQ(std::vector<uint32_t>({s.RT, s.MSAA, s.stencil, s.depth, s.color}),
                std::vector<uint32_t>({4, 1, c.stencil, c.depth, c.color}));
    }
  }
}

}  // namespace
}  // namespace GPUScopeAPI
