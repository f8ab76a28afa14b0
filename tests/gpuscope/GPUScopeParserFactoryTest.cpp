// Which parser class serves which (stream kind, version, hardware type), how the front end keeps,
// replaces and re-creates its parser from chunk to chunk, and that a class derived from a version class
// is served through its own slots.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>
#include <typeinfo>

#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserBase.h"
#include "gpuscope/GPUScopeParsers.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/gpuscope/RecordingDelegate.h"

namespace GPUScopeAPI {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;

// Renderer strings of each hardware type.
const char kType0[] = "Corvane (TM) 205";
const char kType3[] = "Corvane (TM) 540";
// Of the three strings, this is the one for which Tgl version 8 picks TglParserV8HwF6x instead of
// TglParserV8.
const char kType4[] = "Corvane (TM) 640";

// One request to the factory with its outcome: either a class and code 0, or no class and the code
// and message to be reported. The type is a plain integer so that values outside the API types,
// such as 0 and 3, can be asked for.
struct FactoryCase {
  uint32_t type;
  uint32_t version;
  const char* model;
  std::type_index parserClass;  // typeid(void) when no parser is made
  uint32_t errorCode;
  const char* errorMessage;
};

TEST(GPUScopeParserFactory, PicksTheClassOrReportsWhyNot) {
  // typeid(void) matches no object's class, so it can stand for a null result.
  const std::type_index none = typeid(void);
  // Rows sit on the edges of version ranges: for Dvx, 2 and 6 share a class, as do 7 and 8, and 9
  // and 14, while 1 and 15 have their own. Tgl has a hole at 9: 8 and 10 are served, 9 is refused
  // like 18. Three codes separate the failures: 4 for an unsupported API type, 5 for an
  // unsupported version, 6 for Dvx version 0.
  const FactoryCase cases[] = {
      {GPUScopeAPITypeDvx, 0, kType4, none, 6, "Cannot create parser"},
      {GPUScopeAPITypeDvx, 1, kType4, typeid(DvxParserV01), 0, ""},
      {GPUScopeAPITypeDvx, 2, kType4, typeid(DvxParserV02), 0, ""},
      {GPUScopeAPITypeDvx, 6, kType4, typeid(DvxParserV02), 0, ""},
      {GPUScopeAPITypeDvx, 7, kType4, typeid(DvxParserV07), 0, ""},
      {GPUScopeAPITypeDvx, 8, kType4, typeid(DvxParserV07), 0, ""},
      {GPUScopeAPITypeDvx, 9, kType4, typeid(DvxParserV09), 0, ""},
      {GPUScopeAPITypeDvx, 14, kType4, typeid(DvxParserV09), 0, ""},
      {GPUScopeAPITypeDvx, 15, kType4, typeid(DvxParserV15), 0, ""},
      {GPUScopeAPITypeDvx, 16, kType4, none, 5, "Unsupported GPUSCOPE version: 16"},
      {GPUScopeAPITypeDvx, 0xFFFFFFFFu, kType4, none, 5, "Unsupported GPUSCOPE version: 4294967295"},
      {GPUScopeAPITypeTgl, 0, kType4, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 7, kType4, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 8, kType4, typeid(TglParserV8HwF6x), 0, ""},
      {GPUScopeAPITypeTgl, 8, kType3, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 8, kType0, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 9, kType4, none, 5, "Unsupported GPUSCOPE version: 9"},
      {GPUScopeAPITypeTgl, 10, kType4, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 13, kType4, typeid(TglParserV8), 0, ""},
      {GPUScopeAPITypeTgl, 14, kType4, typeid(TglParserV14), 0, ""},
      {GPUScopeAPITypeTgl, 16, kType4, typeid(TglParserV14), 0, ""},
      {GPUScopeAPITypeTgl, 17, kType4, typeid(TglParserV17), 0, ""},
      {GPUScopeAPITypeTgl, 18, kType4, none, 5, "Unsupported GPUSCOPE version: 18"},
      {0, 1, kType4, none, 4, "Unsupported API"},
      {3, 8, kType4, none, 4, "Unsupported API"},
  };
  for (const FactoryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " version " << c.version << " model " << c.model);
    // A front end is created even for an unsupported type; the refusal comes from the inner
    // factory called below.
    auto owner = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.type), c.model);
    RecordingDelegate delegate;
    owner->SetDelegate(&delegate);
    auto parser = GPUScopeParser::Parser::CreateParser(owner.get(), &delegate, static_cast<GPUScopeAPIType>(c.type),
                                                       c.version);
    if (c.parserClass == none) {
      EXPECT_EQ(parser, nullptr);
      // A refusal makes exactly one call, the error, in the owner's name.
      ASSERT_EQ(delegate.calls.size(), 1u);
      EXPECT_EQ(delegate.calls[0].owner, owner.get());
      EXPECT_EQ(delegate.Errors()[0], (GpuScopeParserErrorStruct{c.errorCode, c.errorMessage}));
    } else {
      ASSERT_NE(parser, nullptr);
      // typeid of the dereferenced pointer gives the exact dynamic class, so a parser merely
      // derived from the expected one would not pass.
      EXPECT_EQ(std::type_index(typeid(*parser)), c.parserClass);
      EXPECT_EQ(parser->GetOwner(), owner.get());
      EXPECT_TRUE(delegate.calls.empty());
    }
  }
}

std::vector<uint32_t> HeaderOnly(GpuScopeStreamKind kind, uint32_t version) {
  return GpuScopeChunkWriter(kind, version).Header({{1, 2}}).Words();
}

// Takes a copy because the parser wants a writable pointer, and turns the word count into a length
// in bytes.
bool Parse(GPUScopeParser& parser, std::vector<uint32_t> words) {
  return parser.ParseGPUScopeAPIBuffer(words.data(), words.size() * sizeof(uint32_t));
}

// Follows one front end through a series of chunks. The relabelling state of the inner parser
// serves as a probe: it shows from outside whether that parser was kept or made anew.
TEST(GPUScopeParserFrontEnd, KeepsTheParserWhileTheVersionStaysAndRecoversAfterAFailure) {
  auto parser = GPUScopeParser::CreateParser(GPUScopeAPITypeTgl, kType4);
  RecordingDelegate delegate;
  parser->SetDelegate(&delegate);

  // Version 8 on type 4 relabels; its flags are state that must carry over to the next chunk.
  lumagrid::testing::GpuScopeSurface hwBinned;
  hwBinned.renderMode = TglRenderModeHwVizBinning;
  // A surface in mode TglRenderModeHwVizBinning arms the relabelling, so a render stage in the
  // next chunk comes out as TglGpuScopeStageVizPass.
  const std::vector<uint32_t> armed =
      GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 8).Header({}).Surface(hwBinned).Words();
  const std::vector<uint32_t> renderStage =
      GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 8).Header({}).Stage(TglGpuScopeStageRender, 1, {}).Words();
  ASSERT_TRUE(Parse(*parser, armed));
  ASSERT_TRUE(Parse(*parser, renderStage));
  EXPECT_EQ(std::get<TglGpuScopeStagePacketStruct>(delegate.calls.back().record).stage,
            uint32_t{TglGpuScopeStageVizPass});

  // Another version replaces the parser: the fresh one has no armed flags.
  ASSERT_TRUE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Tgl, 17)));
  // Returning to version 8 makes a third parser, and the same chunk now keeps
  // TglGpuScopeStageRender.
  ASSERT_TRUE(Parse(*parser, renderStage));
  EXPECT_EQ(std::get<TglGpuScopeStagePacketStruct>(delegate.calls.back().record).stage,
            uint32_t{TglGpuScopeStageRender});

  delegate.calls.clear();
  EXPECT_FALSE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Tgl, 9)));
  EXPECT_EQ(delegate.Errors(), (std::vector<GpuScopeParserErrorStruct>{{5, "Unsupported GPUSCOPE version: 9"}}));
  EXPECT_FALSE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Tgl, 9)));  // tried again, fails again
  EXPECT_EQ(delegate.Errors().size(), 2u);
  delegate.calls.clear();
  // A failed creation leaves the front end usable: the next supported version parses, and its
  // record names the same owner.
  EXPECT_TRUE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Tgl, 14)));
  ASSERT_EQ(delegate.calls.size(), 1u);
  EXPECT_EQ(delegate.calls[0].slot, Slot::TglHeader);
  EXPECT_EQ(delegate.calls[0].owner, parser.get());
}

// The front end answers false and leaves the delegate uncalled, whereas a version parser called
// directly reports an error for null and for empty data.
TEST(GPUScopeParserFrontEnd, NullOrEmptyDataFailsWithoutAReport) {
  auto parser = GPUScopeParser::CreateParser(GPUScopeAPITypeDvx, kType4);
  RecordingDelegate delegate;
  parser->SetDelegate(&delegate);
  std::vector<uint32_t> words = HeaderOnly(GpuScopeStreamKind::Dvx, 9);
  EXPECT_FALSE(parser->ParseGPUScopeAPIBuffer(nullptr, 16));
  EXPECT_FALSE(parser->ParseGPUScopeAPIBuffer(words.data(), 0));
  EXPECT_TRUE(delegate.calls.empty());
}

TEST(GPUScopeParserFrontEnd, ParserMadeBeforeSetDelegateKeepsItsDelegate) {
  auto parser = GPUScopeParser::CreateParser(GPUScopeAPITypeDvx, kType4);
  RecordingDelegate first, second;
  parser->SetDelegate(&first);
  ASSERT_TRUE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Dvx, 9)));
  // The version 9 parser already exists and keeps the delegate it was made with, so both header
  // records go to the first one. A replaced delegate must therefore stay alive as long as that
  // parser is in use; it takes a version change to bring in the new one.
  parser->SetDelegate(&second);
  ASSERT_TRUE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Dvx, 9)));
  EXPECT_EQ(first.calls.size(), 2u);
  EXPECT_TRUE(second.calls.empty());
  ASSERT_TRUE(Parse(*parser, HeaderOnly(GpuScopeStreamKind::Dvx, 15)));  // a new parser takes the new one
  EXPECT_EQ(second.calls.size(), 1u);
}

TEST(GPUScopeParserFrontEnd, StageValuesFollowEachChunksCounterCount) {
  auto parser = GPUScopeParser::CreateParser(GPUScopeAPITypeTgl, kType4);
  RecordingDelegate delegate;
  parser->SetDelegate(&delegate);
  auto chunk = [](std::vector<lumagrid::testing::GpuScopeCounterPair> pairs, std::vector<uint64_t> values) {
    return GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17)
        .Header(pairs)
        .Stage(3, 1, values)
        .Drawcall(3, 1, values, 0)
        .Words();
  };
  // More, fewer, none, then more again; one stage record and one drawcall record each time.
  for (const std::vector<uint64_t>& values : {std::vector<uint64_t>{1, 2, 3}, {4}, {}, {5, 6, 7, 8, 9}}) {
    delegate.calls.clear();
    std::vector<lumagrid::testing::GpuScopeCounterPair> pairs(values.size(), {1, 2});
    ASSERT_TRUE(Parse(*parser, chunk(pairs, values)));
    ASSERT_EQ(delegate.calls.size(), 3u);
    EXPECT_EQ(std::get<TglGpuScopeStagePacketStruct>(delegate.calls[1].record).values, values);
    EXPECT_EQ(std::get<TglGpuScopeDrawcallPacketStruct>(delegate.calls[2].record).values, values);
  }
}

// Counts its stage and drawcall bodies, which it leaves to the class it derives from.
template <typename Version>
class CountingBodies : public Version {
 public:
  using Version::Version;
  bool ParseDvxStage(uint32_t** c, uint32_t n, DvxGpuScopeStagePacketStruct& r) override {
    ++bodies;
    return Version::ParseDvxStage(c, n, r);
  }
  bool ParseDvxDrawcall(uint32_t** c, uint32_t n, DvxGpuScopeDrawcallPacketStruct& r) override {
    ++bodies;
    return Version::ParseDvxDrawcall(c, n, r);
  }
  bool ParseTglStage(uint32_t** c, uint32_t n, TglGpuScopeStagePacketStruct& r) override {
    ++bodies;
    return Version::ParseTglStage(c, n, r);
  }
  bool ParseTglDrawcall(uint32_t** c, uint32_t n, TglGpuScopeDrawcallPacketStruct& r) override {
    ++bodies;
    return Version::ParseTglDrawcall(c, n, r);
  }
  int bodies = 0;
};

template <typename Version>
void ExpectOwnBodiesCalled(GpuScopeStreamKind kind, uint32_t version, const char* model) {
  SCOPED_TRACE(typeid(Version).name());
  auto owner = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(kind), model);
  RecordingDelegate delegate;
  CountingBodies<Version> parser(owner.get(), &delegate);
  std::vector<uint32_t> words =
      GpuScopeChunkWriter(kind, version).Header({{1, 2}})
          .Stage(3, 1, {7}).Drawcall(3, 1, {8}, 0).Stage(3, 2, {9}).Words();
  ASSERT_TRUE(parser.ParsePacket(words.data(), words.size() * sizeof(uint32_t)));
  EXPECT_EQ(parser.bodies, 3);
  EXPECT_EQ(delegate.calls.size(), 4u);
}

TEST(GPUScopeParserClasses, ADerivedClassIsServedThroughItsOwnBodies) {
  ExpectOwnBodiesCalled<DvxParserV01>(GpuScopeStreamKind::Dvx, 1, kType4);
  ExpectOwnBodiesCalled<DvxParserV09>(GpuScopeStreamKind::Dvx, 9, kType4);
  ExpectOwnBodiesCalled<DvxParserV15>(GpuScopeStreamKind::Dvx, 15, kType4);
  ExpectOwnBodiesCalled<TglParserV8>(GpuScopeStreamKind::Tgl, 8, kType0);
  ExpectOwnBodiesCalled<TglParserV17>(GpuScopeStreamKind::Tgl, 17, kType4);
  ExpectOwnBodiesCalled<TglParserV8HwF6x>(GpuScopeStreamKind::Tgl, 8, kType4);
}

// The values of each stage and drawcall record, for the counts at the edges of the copy's size classes
// (its pieces overlap at the tail), through each version class's own loop and through the slots of a
// class derived from one.
TEST(GPUScopeParserClasses, ValuesOfEveryCountArriveWhole) {
  const uint32_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64};
  const struct {
    GpuScopeStreamKind kind;
    uint32_t version;
    const char* model;
  } classes[] = {{GpuScopeStreamKind::Dvx, 9, kType4},
                 {GpuScopeStreamKind::Dvx, 15, kType4},
                 {GpuScopeStreamKind::Tgl, 17, kType4},
                 {GpuScopeStreamKind::Tgl, 8, kType4}};
  auto check = [&counts](GPUScopeParser::Parser& parser, RecordingDelegate& delegate, GpuScopeStreamKind kind,
                  uint32_t version) {
    for (uint32_t count : counts) {
      SCOPED_TRACE(testing::Message() << count << " values");
      std::vector<uint64_t> values;
      for (uint32_t i = 0; i < count; ++i) values.push_back((uint64_t{count} << 40) | (uint64_t{i} << 20) | (i + 1));
      std::vector<lumagrid::testing::GpuScopeCounterPair> pairs(count, {1, 2});
      std::vector<uint32_t> words =
          GpuScopeChunkWriter(kind, version).Header(pairs).Stage(3, 1, values).Drawcall(3, 1, values, 0)
              .Stage(3, 2, values).Words();
      delegate.calls.clear();
      ASSERT_TRUE(parser.ParsePacket(words.data(), words.size() * sizeof(uint32_t)));
      ASSERT_EQ(delegate.calls.size(), 4u);
      EXPECT_EQ(std::get<DvxGpuScopeStagePacketStruct>(delegate.calls[1].record).values, values);
      if (kind == GpuScopeStreamKind::Dvx) {
        EXPECT_EQ(std::get<DvxGpuScopeDrawcallPacketStruct>(delegate.calls[2].record).values, values);
      } else {
        EXPECT_EQ(std::get<TglGpuScopeDrawcallPacketStruct>(delegate.calls[2].record).values, values);
      }
      EXPECT_EQ(std::get<DvxGpuScopeStagePacketStruct>(delegate.calls[3].record).values, values);
    }
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(testing::Message() << "version " << c.version);
    auto owner = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.kind), c.model);
    RecordingDelegate delegate;
    auto parser = GPUScopeParser::Parser::CreateParser(owner.get(), &delegate, static_cast<GPUScopeAPIType>(c.kind),
                                                       c.version);
    ASSERT_NE(parser, nullptr);
    check(*parser, delegate, c.kind, c.version);
  }
  auto owner = GPUScopeParser::CreateParser(GPUScopeAPITypeTgl, kType4);
  RecordingDelegate delegate;
  CountingBodies<TglParserV17> slots(owner.get(), &delegate);
  check(slots, delegate, GpuScopeStreamKind::Tgl, 17);
}

}  // namespace
}  // namespace GPUScopeAPI
