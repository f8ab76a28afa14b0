// The text dump of a chunk, line by line, and the names of the enumerations.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gpuscope/GPUScopeNames.h"
#include "gpuscope/GPUScopeParser.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"

namespace GPUScopeAPI {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using lumagrid::testing::GpuScopeSurface;

// Checks the text that a parser dumps for whole chunks, and the names used in it. A case builds a
// chunk in memory, the fixture dumps it to a file through a new parser, and Lines reads the file
// back for an exact comparison, so order, spelling and number format all count. Lines returns an
// empty vector for a file that cannot be opened, so a dump that wrote nothing shows up as a
// mismatch. The last test calls the name lookups directly and needs no file.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class GPUScopeDump : public testing::Test {
 protected:
  // The result of remove is ignored, so a case that never created its file is not failed here.
  void TearDown() override { std::remove(path_.c_str()); }
  // Each call creates a new parser, so only the file carries anything from one dump to the next,
  // which the append case relies on. The vector is a copy that gives DumpToFile a writable buffer,
  // and the length is in bytes, 4 per word.
  bool Dump(GPUScopeAPIType type, std::vector<uint32_t> words, bool append) {
    auto parser = GPUScopeParser::CreateParser(type, "Corvane (TM) 640");
    return parser->DumpToFile(words.data(), words.size() * 4, path_, append);
  }
  // Cases run as parallel processes: one file each.
  std::string path_ = testing::TempDir() + "gpuscope_dump_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv";
};

// One surface serves both stream kinds. Its values need not agree with each other: 64x32 would
// take 16 bins of 16x8, yet numBins is 4, and the dump is expected to print what the chunk says.
GpuScopeSurface Surface() {
  GpuScopeSurface s;
  s.width = 64;
  s.height = 32;
  s.renderTargets = 1;
  s.msaa = 2;
  s.stencilBits = 8;
  s.depthBits = 24;
  s.colorBits = 32;
  s.numBins = 4;
  s.binWidth = 16;
  s.binHeight = 8;
  s.surfacePtrLo = 0xabcdef;
  s.surfacePtrHi = 0x1f;
  s.renderMode = 2;
  // Printed as BucketId in a Dvx dump and as SubpassIdx in a Tgl dump.
  s.bucketOrSubpass = 3;
  s.tiledMask = 1;
  s.compressedMask = 2;
  return s;
}

TEST_F(GPUScopeDump, DvxChunkOneLinePerRecord) {
  // The scope mode 0xFFFFFFFF is printed as a signed number, hence ScopeMode=-1. The two header
  // counters set how many values the stage and the drawcall carry. The register data comes last
  // because it ends the chunk with an error.
  const std::vector<uint32_t> words = GpuScopeChunkWriter(GpuScopeStreamKind::Dvx, 15)
                                          .Header({{0, 0}, {27, 3}}, 0xFFFFFFFFu)
                                          .Surface(Surface())
                                          .Stage(3, 1, {1000, 0})
                                          .Drawcall(3, 9, {0xabc, 1}, 5)
                                          .Program({0xdeadbeef, 1, 2, 3, 4, 5, 0xa})
                                          .Marker(1)
                                          .Data(8, {0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9})
                                          .RegData(1)
                                          .Words();
  EXPECT_FALSE(Dump(GPUScopeAPITypeDvx, words, false));  // the register data fails the chunk
  // Counter values print as 16 hex digits with the decimal in brackets, so 1000 becomes
  // 00000000000003e8(1000); payload words print unpadded, 0xff as ff(255). Records before the
  // failure stay in the file, and the failure adds a line with its code and message.
  const std::vector<std::string> expected = {
      "Packer=Header,Version=15,ScopeMode=-1,NumCounters=2,Counter[0]=0:0,Counter[1]=27:3",
      "Packet=Surface,Size=64x32,RT=1,MSAA=2,Stencil=8,Depth=24,Color=32,NumBins=4,Bin Size=16x8,"
      "SurfacePtrHi=1f,SurfacePtrLo=abcdef,RenderMode=DvxRenderModeBinning,BucketId=3,TiledMask=1,CompressedMask=2",
      "Packet=Stage,Stage=DvxGpuScopeStageRender,Event=DvxGpuScopeEventHeader,NumCounters=2,"
      "Value[0]=00000000000003e8(1000),Value[1]=0000000000000000(0)",
      "Packet=Drawcall,Stage=DvxGpuScopeStageRender,Drawtype=DvxGpuScopeDrawtypeInstancedDraw,DrawId=5,NumCounters=2,"
      "Value[0]=0000000000000abc(2748),Value[1]=0000000000000001(1)",
      "Packet=Program,programPtr=deadbeef,vertex=1,fragment=2,geometry=3,tessControl=4,tessEval=5,compute=a",
      "Packet=Marker,Marker=DvxGpuScopeMarkerNewFrame",
      "Packet=Data,Marker=DvxGpuScopeMarkerTimeSyncCP,payload[0]=ff(255),payload[1]=1(1),payload[2]=2(2),"
      "payload[3]=3(3),payload[4]=4(4),payload[5]=5(5),payload[6]=6(6),payload[7]=7(7),payload[8]=8(8),payload[9]=9(9)",
      "ERROR=2=RegData packet unsupported",
  };
  EXPECT_EQ(Lines(path_), expected);
}

TEST_F(GPUScopeDump, TglChunkLinesAndAppendVersusReplace) {
  // Unlike the Dvx header, the Tgl header has no scope mode to print. The data packet is given no
  // payload, yet its ten words still appear in the dump, as zeros.
  const std::vector<uint32_t> words = GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17)
                                          .Header({{1, 2}})
                                          .Surface(Surface())
                                          .Drawcall(11, 5, {16})
                                          .Data(7, {})
                                          .Words();
  const std::vector<std::string> lines = {
      "Packet=Header,Version=17,NumCounters=1,Counter[0]=1:2",
      "Packet=Surface,Size=64x32,RT=1,MSAA=2,Stencil=8,Depth=24,Color=32,NumBins=4,Bin Size=16x8,"
      "SurfacePtrHi=1f,SurfacePtrLo=abcdef,RenderMode=TglRenderModeBinning,SubpassIdx=3,TiledMask=1,CompressedMask=2",
      "Packet=Drawcall,Stage=TglGpuScopeStageDispatch,Drawtype=TglGpuScopeDrawtypeDispatch,NumCounters=1,"
      "Value[0]=0000000000000010(16)",
      "Packet=Data,Marker=TglGpuScopeMarkerTimeSyncKtime,payload[0]=0(0),payload[1]=0(0),payload[2]=0(0),"
      "payload[3]=0(0),payload[4]=0(0),payload[5]=0(0),payload[6]=0(0),payload[7]=0(0),payload[8]=0(0),payload[9]=0(0)",
  };
  ASSERT_TRUE(Dump(GPUScopeAPITypeTgl, words, false));
  EXPECT_EQ(Lines(path_), lines);
  // Appending adds the whole dump again, header line included, so the file holds 4 + 4 lines. The
  // next dump without append starts from that longer file and must leave 4 lines, which shows that
  // it replaces the content.
  ASSERT_TRUE(Dump(GPUScopeAPITypeTgl, words, true));
  std::vector<std::string> twice = lines;
  twice.insert(twice.end(), lines.begin(), lines.end());
  EXPECT_EQ(Lines(path_), twice);
  ASSERT_TRUE(Dump(GPUScopeAPITypeTgl, words, false));
  EXPECT_EQ(Lines(path_), lines);
}

TEST_F(GPUScopeDump, UnopenableFileOrUnparsableChunkAnswersFalse) {
  std::vector<uint32_t> words = GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 17).Header({}).Words();
  auto parser = GPUScopeParser::CreateParser(GPUScopeAPITypeTgl, "Corvane (TM) 640");
  // This chunk is valid, so the false comes from the missing directory. The next one has a usable
  // path but Tgl version 9, for which there is no parser.
  EXPECT_FALSE(parser->DumpToFile(words.data(), words.size() * 4, testing::TempDir() + "no/such/dir.csv", false));
  std::vector<uint32_t> unsupported = GpuScopeChunkWriter(GpuScopeStreamKind::Tgl, 9).Header({}).Words();
  EXPECT_FALSE(parser->DumpToFile(unsupported.data(), unsupported.size() * 4, path_, false));
}

TEST(GPUScopeNames, EveryEnumerationNamesItsCodesAndRejectsOthers) {
  EXPECT_EQ(to_string(DvxGpuScopeStageRender), "DvxGpuScopeStageRender");
  EXPECT_EQ(to_string(DvxGpuScopeStageAsyncCompute), "DvxGpuScopeStageAsyncCompute");
  EXPECT_EQ(to_string(static_cast<DvxGpuScopeStage>(12)), "Invalid");
  EXPECT_EQ(to_string(DvxGpuScopeMarkerTimeSyncKtime), "DvxGpuScopeMarkerTimeSyncKtime");
  EXPECT_EQ(to_string(static_cast<DvxGpuScopeMarker>(10)), "Invalid");
  // The codes have gaps: 4 has no name although the higher code 9 is
  // DvxGpuScopeDrawtypeInstancedDraw, so an upper bound alone would not reject it.
  EXPECT_EQ(to_string(static_cast<DvxGpuScopeDrawtype>(4)), "Invalid");
  EXPECT_EQ(to_string(static_cast<DvxGpuScopeDrawtype>(-1)), "Invalid");
  EXPECT_EQ(to_string(DvxGpuScopeDrawtypeInstancedDraw), "DvxGpuScopeDrawtypeInstancedDraw");
  EXPECT_STREQ(to_cstr(DvxGpuScopeDrawtypeBlit), "DvxGpuScopeDrawtypeBlit");
  EXPECT_STREQ(to_cstr(static_cast<DvxGpuScopeDrawtype>(4)), "Invalid");
  EXPECT_EQ(to_string(DvxGpuScopeEventFooter), "DvxGpuScopeEventFooter");
  EXPECT_EQ(to_string(static_cast<DvxGpuScopeEvent>(3)), "Invalid");
  EXPECT_EQ(to_string(DvxRenderModeDefault), "DvxRenderModeDefault");
  EXPECT_EQ(to_string(static_cast<DvxRenderMode>(4)), "Invalid");
  EXPECT_EQ(to_string(TglGpuScopeMarkerTimeSyncKtime), "TglGpuScopeMarkerTimeSyncKtime");
  // Marker 8 has a name in the Dvx stream but not in the Tgl stream, so the two kinds need
  // separate lookups.
  EXPECT_EQ(to_string(static_cast<TglGpuScopeMarker>(8)), "Invalid");
  EXPECT_EQ(to_string(TglGpuScopeStageGmemLoadInput), "TglGpuScopeStageGmemLoadInput");
  EXPECT_EQ(to_string(static_cast<TglGpuScopeStage>(15)), "Invalid");
  EXPECT_EQ(to_string(static_cast<TglGpuScopeStage>(-1)), "Invalid");
  EXPECT_EQ(to_string(TglGpuScopeDrawtypeInstancedDraw), "TglGpuScopeDrawtypeInstancedDraw");
  EXPECT_EQ(to_string(static_cast<TglGpuScopeDrawtype>(9)), "Invalid");
  EXPECT_EQ(to_string(TglGpuScopeEventNone), "TglGpuScopeEventNone");
  EXPECT_EQ(to_string(static_cast<TglGpuScopeEvent>(3)), "Invalid");
  EXPECT_EQ(to_string(TglRenderModeHwVizBinning), "TglRenderModeHwVizBinning");
  EXPECT_EQ(to_string(static_cast<TglRenderMode>(3)), "Invalid");
}

}  // namespace
}  // namespace GPUScopeAPI
