/*
 * Feeds hand-made byte streams to the client's frame decoder and hand-made tokens to its report
 * decoders. Frame builds the bytes, FrameDecoder::Feed takes them in and Next yields tokens until
 * it needs more input or finds the stream malformed. Decode functions then turn a token into a
 * typed report, or refuse it if its id or payload length does not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {
namespace {

// Lays out 12 bytes of frame header, 12 bytes of token header and then the payload. The frame's
// length and the token's size are written as given, not worked out from the payload, so that a
// test can make them disagree.
std::vector<uint8_t> Frame(uint32_t magic, uint32_t sequence, uint32_t length, TSTREAMHeader header,
                           std::vector<uint8_t> payload) {
  std::vector<uint8_t> bytes(24 + payload.size());
  const uint32_t frame[3] = {magic, sequence, length};
  memcpy(bytes.data(), frame, 12);
  memcpy(bytes.data() + 12, &header, 12);
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!payload.empty()) memcpy(bytes.data() + 24, payload.data(), payload.size());
  return bytes;
}

TEST(FrameDecoder, TokensSplitAnywhereAreReassembled) {
  // A frame's length counts the 12-byte token header and the payload but not the frame header
  // itself: 12 + 3 = 15 here, and 12 for the empty token below.
  std::vector<uint8_t> stream = Frame(TSTREAM_BUFFER_MAGIC, 7, 15, {0x01010006, 3, 99}, {1, 2, 3});
  const std::vector<uint8_t> second = Frame(TSTREAM_BUFFER_MAGIC, 8, 12, {0x0B020004, 0, 99}, {});
  stream.insert(stream.end(), second.begin(), second.end());

  FrameDecoder decoder;
  std::vector<Token> tokens;
  // The stream is 27 + 24 = 51 bytes. Next is called after each one, so it must hold back a
  // partial frame without losing or repeating anything.
  for (uint8_t byte : stream) {  // one byte at a time: every split point
    decoder.Feed(&byte, 1);
    Token token;
    while (decoder.Next(&token) == FrameDecoder::Status::kToken) tokens.push_back(token);
  }
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].sequence, 7u);
  EXPECT_EQ(tokens[0].header.instance, 99u);
  EXPECT_EQ(tokens[0].payload, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(tokens[1].header.id, 0x0B020004u);
  EXPECT_TRUE(tokens[1].payload.empty());
  // Both frames were used up to their last byte.
  EXPECT_EQ(decoder.Buffered(), 0u);
}

TEST(FrameDecoder, InconsistentFramesMakeTheStreamMalformed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Each entry breaks one rule. A length of 11 cannot hold the 12-byte token header; a size of 1
  // calls for length 13, not 14; and 0xFFFFFFF4 + 12 wraps to 0 in 32 bits, so the sizes have to
  // be compared without overflow.
  const Case cases[] = {
      {"magic", Frame(0xABCD0002, 0, 12, {1, 0, 0}, {})},
      {"length below a header", Frame(TSTREAM_BUFFER_MAGIC, 0, 11, {1, 0, 0}, {})},
      {"length over the cap", Frame(TSTREAM_BUFFER_MAGIC, 0, FrameDecoder::kMaxFrameLength + 1, {1, 0, 0}, {})},
      {"size disagrees with length", Frame(TSTREAM_BUFFER_MAGIC, 0, 14, {1, 1, 0}, {5, 6})},
      {"size wraps", Frame(TSTREAM_BUFFER_MAGIC, 0, 12, {1, 0xFFFFFFF4u, 0}, {})},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder;
    decoder.Feed(c.bytes.data(), c.bytes.size());
    Token token;
    EXPECT_EQ(decoder.Next(&token), FrameDecoder::Status::kMalformed) << c.what;
    EXPECT_FALSE(decoder.Error().empty());
    // Once a frame is bad, the start of the next one can't be known, so even a correct frame must
    // not revive the decoder.
    const std::vector<uint8_t> good = Frame(TSTREAM_BUFFER_MAGIC, 1, 12, {1, 0, 0}, {});
    decoder.Feed(good.data(), good.size());
    EXPECT_EQ(decoder.Next(&token), FrameDecoder::Status::kMalformed) << "stays malformed: " << c.what;
  }
}

TEST(ReportDecoders, RefuseOtherKindsAndShortPayloads) {
  Token token;
  token.header.id = TSTREAM_TGC_INFO_CAPABILITIES;
  // Eight bytes stop short of the flags word and are refused; the twelve bytes tried next are
  // enough.
  token.payload.assign(8, 0);
  Capabilities caps;
  EXPECT_FALSE(DecodeCapabilities(token, &caps)) << "flags word missing";
  token.payload.assign(12, 0);
  EXPECT_TRUE(DecodeCapabilities(token, &caps));
  DeviceInfo device;
  EXPECT_FALSE(DecodeDeviceInfo(token, &device)) << "another kind";
  token.header.id = TSTREAM_VK_INFO_DEVICE;
  token.payload.assign(275, 'x');
  EXPECT_FALSE(DecodeDeviceInfo(token, &device)) << "renderer cut short";
  // Every byte is 'x', so no terminator exists and the decoder has to stop at the field's 256
  // characters by itself.
  token.payload.assign(280, 'x');
  ASSERT_TRUE(DecodeDeviceInfo(token, &device));
  EXPECT_EQ(device.renderer, std::string(256, 'x')) << "no NUL: bounded by the field";
}

}  // namespace
}  // namespace lumagrid::testing
