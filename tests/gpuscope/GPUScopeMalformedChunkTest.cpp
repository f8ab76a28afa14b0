// Malformed and hostile chunks, each in a heap buffer of exactly its size so that AddressSanitizer sees
// any read past its end: the chunk fails with its error, keeps what was delivered before the fault and
// delivers nothing after it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gpuscope/GPUScopeParser.h"
#include "gpuscope/GPUScopeParserBase.h"
#include "testing/gpuscope_writer/GpuScopeStreamWriter.h"
#include "tests/gpuscope/RecordingDelegate.h"

namespace GPUScopeAPI {
namespace {

using lumagrid::testing::GpuScopeChunkWriter;
using lumagrid::testing::GpuScopeStreamKind;
using W = GpuScopeChunkWriter;
// Feeds broken chunks to the parser and checks both what it reports and how much it delivered
// first. Cases is a table of chunks from the writer, some of them shortened, lengthened or
// extended with raw words, and one loop runs them through the front end with a recording delegate.
// The last test goes below the front end and calls a version parser directly with null and empty
// data.
constexpr auto kDvx = GpuScopeStreamKind::Dvx;
constexpr auto kTgl = GpuScopeStreamKind::Tgl;

// Error code 2 goes with a fault in a packet, code 3 with one in the header or in the arguments.
const GpuScopeParserErrorStruct kPastEnd{2, "Packet exceeds data len"};
const GpuScopeParserErrorStruct kHeaderPastEnd{3, "Header exceeds data len"};
const GpuScopeParserErrorStruct kBadEnum{2, "Invalid packet enum"};
const GpuScopeParserErrorStruct kRegData{2, "RegData packet unsupported"};

struct Case {
  const char* name;
  GpuScopeStreamKind kind;
  // Bytes, not words, so that a chunk can have a length that is no multiple of 4.
  std::vector<uint8_t> bytes;
  // Empty for a type word of 0, which fails the chunk without a report.
  std::vector<GpuScopeParserErrorStruct> errors;
  size_t recordsDelivered;  // header included
};

// n must not exceed the size, or the unsigned subtraction wraps to a huge length.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}
std::vector<uint8_t> Grow(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(bytes.size() + n, 0xAB);
  return bytes;
}

std::vector<Case> Cases() {
  const std::vector<uint64_t> two = {5, 6};
  // Word counts decide many rows. With 2 counters a Dvx header needs 4 + 2 * 2 = 8 words, and the
  // row "one pair beyond" has 7. A count of 0xFFFFFFFF makes 3 + 2 * count = 2^33 + 1 words, which
  // 32-bit arithmetic would wrap to 1. Cutting 8 bytes from the drawcall row removes the
  // drawcall's only value, so the header and the stage before it are still delivered: 2 records.
  // Two bytes left after whole packets are too few for a type word and count as a packet past the
  // end.
  return {
      {"type word 0 ends the chunk as failed, silently", kDvx, W(kDvx, 9).Header({}).Stage(3, 1, {}).End().Stage(3, 2, {}).Bytes(), {}, 2},
      {"Tgl type word 0", kTgl, W(kTgl, 17).Header({}).End().Bytes(), {}, 1},
      {"Dvx type 8", kDvx, W(kDvx, 9).Header({}).Raw({8, 0, 0}).Bytes(), {kBadEnum}, 1},
      {"Dvx type 0xFFFFFFFF", kDvx, W(kDvx, 9).Header({}).Raw({0xFFFFFFFFu}).Bytes(), {kBadEnum}, 1},
      {"Tgl type 7", kTgl, W(kTgl, 17).Header({}).Raw({7, 0, 0}).Bytes(), {kBadEnum}, 1},
      {"Dvx register data", kDvx, W(kDvx, 9).Header({}).RegData(1).Stage(3, 1, {}).Bytes(), {kRegData}, 1},
      {"Tgl register data", kTgl, W(kTgl, 14).Header({}).RegData(1).Bytes(), {kRegData}, 1},
      {"counter count far beyond the chunk", kTgl, W(kTgl, 17).Raw({0, 17, 0xFFFFFFFFu, 1, 2}).Bytes(), {kHeaderPastEnd}, 0},
      {"Dvx counter count one pair beyond", kDvx, W(kDvx, 9).Raw({0, 9, 1, 2, 1, 2, 3}).Bytes(), {kHeaderPastEnd}, 0},
      {"header shorter than its fixed words", kDvx, W(kDvx, 9).Raw({0, 9, 1}).Bytes(), {kHeaderPastEnd}, 0},
      {"Tgl chunk of one word", kTgl, W(kTgl, 0).Raw({0}).Bytes(), {kHeaderPastEnd}, 0},
      {"stage values cut short", kDvx, Cut(W(kDvx, 9).Header({{1, 1}, {2, 2}}).Stage(3, 1, two).Bytes(), 4), {kPastEnd}, 1},
      {"stage without its first word", kTgl, W(kTgl, 17).Header({}).Raw({1}).Bytes(), {kPastEnd}, 1},
      {"drawcall values cut short", kTgl, Cut(W(kTgl, 8).Header({{1, 1}}).Stage(3, 1, {7}).Drawcall(3, 1, {8}).Bytes(), 8), {kPastEnd}, 2},
      {"Tgl 17 surface one word short", kTgl, Cut(W(kTgl, 17).Header({}).Surface({}).Bytes(), 4), {kPastEnd}, 1},
      {"Dvx 1 surface one word short", kDvx, Cut(W(kDvx, 1).Header({}).Surface({}).Bytes(), 4), {kPastEnd}, 1},
      {"program cut short", kDvx, Cut(W(kDvx, 15).Header({}).Program({}).Bytes(), 4), {kPastEnd}, 1},
      {"marker without its word", kDvx, W(kDvx, 15).Header({}).Raw({5}).Bytes(), {kPastEnd}, 1},
      {"data cut short", kTgl, Cut(W(kTgl, 14).Header({}).Data(1, {}).Bytes(), 4), {kPastEnd}, 1},
      {"register data without its word", kTgl, W(kTgl, 14).Header({}).Raw({6}).Bytes(), {kPastEnd}, 1},
      {"odd byte length after whole packets", kTgl, Grow(W(kTgl, 17).Header({}).Stage(3, 1, {}).Bytes(), 2), {kPastEnd}, 2},
      {"odd byte length inside the header", kDvx, Cut(W(kDvx, 9).Header({{1, 2}}).Bytes(), 1), {kHeaderPastEnd}, 0},
      {"six bytes", kTgl, Cut(W(kTgl, 17).Raw({0, 17}).Bytes(), 2), {kHeaderPastEnd}, 0},
  };
}

TEST(GPUScopeMalformedChunk, FailsTheChunkWithoutReadingOutsideIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Exactly sized, so that a read of one byte too many is a heap overflow.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[c.bytes.size()]);
    std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
    // The cast relies on the writer's stream kinds having the same numeric values as the parser's
    // API types.
    auto parser = GPUScopeParser::CreateParser(static_cast<GPUScopeAPIType>(c.kind), "Corvane (TM) 640");
    RecordingDelegate delegate;
    parser->SetDelegate(&delegate);
    // The length is in bytes, so odd lengths reach the parser unrounded.
    EXPECT_FALSE(parser->ParseGPUScopeAPIBuffer(reinterpret_cast<uint32_t*>(buffer.get()), c.bytes.size()));
    EXPECT_EQ(delegate.Errors(), c.errors);
    // Errors are recorded among the calls, so they are taken off: header, stage and error make 3
    // calls but 2 records.
    EXPECT_EQ(delegate.calls.size() - delegate.Errors().size(), c.recordsDelivered);
    // The error, when there is one, is the last call: nothing is delivered after a failed packet.
    if (!c.errors.empty()) {
      EXPECT_EQ(delegate.calls.back().slot, Slot::Error);
    }
  }
}

TEST(GPUScopeMalformedChunk, ParserRejectsNullAndEmptyDataWithMessages) {
  for (GPUScopeAPIType type : {GPUScopeAPITypeDvx, GPUScopeAPITypeTgl}) {
    auto owner = GPUScopeParser::CreateParser(type, "Corvane (TM) 640");
    RecordingDelegate delegate;
    // Version 14 has a parser class for both kinds, so one loop can cover them.
    auto parser = GPUScopeParser::Parser::CreateParser(owner.get(), &delegate, type, 14);
    ASSERT_NE(parser, nullptr);
    uint32_t word = 0;
    // Null comes with a nonzero length, and the zero length below with a valid pointer, so each
    // message has one cause.
    EXPECT_FALSE(parser->ParsePacket(nullptr, 64));
    EXPECT_FALSE(parser->ParsePacket(&word, 0));
    EXPECT_EQ(delegate.Errors(), (std::vector<GpuScopeParserErrorStruct>{{3, "Data pointer cannot be null"},
                                                                         {3, "Data len must be bigger than 0"}}));
  }
}

}  // namespace
}  // namespace GPUScopeAPI
