// The wire headers are shared with peers outside this build, so what matters is the byte image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace {

// Copies the object as it lies in memory, padding included, which is what a peer would receive. T
// has to be trivially copyable, and the expected bytes in the tests assume a little-endian host.
template <typename T>
std::vector<uint8_t> Bytes(const T& value) {
  std::vector<uint8_t> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// An id packs the group into the top 8 bits, the subgroup into the next 8 and the number into the
// low 16: 0x0B050013 is group 0x0B, subgroup 0x05, number 0x0013. Each case is split and then put
// together again, so the two directions are held to the same layout.
TEST(TStreamIds, EveryIdSplitsIntoItsGroupSubgroupAndNumber) {
  struct Case {
    uint32_t id;
    uint8_t group;
    uint8_t subgroup;
    uint16_t number;
  };
  const Case cases[] = {
      {TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, TSTREAM_GROUP_TGC, TSTREAM_SUBGROUP_TXPROFILER, 0x0002},
      {TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, TSTREAM_GROUP_TGC, TSTREAM_SUBGROUP_TXPROFILER, 0x001B},
      {TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE, TSTREAM_GROUP_TGC, TSTREAM_SUBGROUP_TXPROFILER, 0x0023},
      {TSTREAM_TGC_INFO_CAPABILITIES, TSTREAM_GROUP_TGC, TSTREAM_SUBGROUP_INFO, 0x0006},
      {TSTREAM_EGL_TXPROFILER_FRAME_RATE, TSTREAM_GROUP_EGL, TSTREAM_SUBGROUP_TXPROFILER, 0x0012},
      {TSTREAM_CTX_INFO_ACTIVITY_REPORT, TSTREAM_GROUP_CTX, TSTREAM_SUBGROUP_INFO, 0x0009},
      {TSTREAM_CTX_TXPROFILER_CONTEXT_DATA, TSTREAM_GROUP_CTX, TSTREAM_SUBGROUP_TXPROFILER, 0x0043},
      {TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE, TSTREAM_GROUP_SHIM, TSTREAM_SUBGROUP_TXPROFILER, 0x000C},
      {TSTREAM_VK_INFO_DEVICE, TSTREAM_GROUP_VK, TSTREAM_SUBGROUP_INFO, 0x0001},
      {TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING, TSTREAM_GROUP_VK, TSTREAM_SUBGROUP_PROFILER, 0x0006},
      {TStreamVkStateId(0x0042), TSTREAM_GROUP_VK, TSTREAM_SUBGROUP_STATE, 0x0042},
      {TStreamVkApiId(0x0013), TSTREAM_GROUP_VK, TSTREAM_SUBGROUP_API, 0x0013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(TStreamGroupOf(c.id), c.group);
    EXPECT_EQ(TStreamSubgroupOf(c.id), c.subgroup);
    EXPECT_EQ(TStreamNumberOf(c.id), c.number);
    EXPECT_EQ(TStreamTokenId(c.group, c.subgroup, c.number), c.id);
  }
  EXPECT_EQ(TStreamVkApiId(0x0013), 0x0B050013u);
  // The highest number, 0xFFFF, fills the low 16 bits without reaching the subgroup, so the kind
  // check still holds. State ids have the same group but another subgroup, and must not pass as
  // API ids.
  EXPECT_TRUE(TStreamIsVkApi(TStreamVkApiId(0xFFFF)));
  EXPECT_FALSE(TStreamIsVkApi(TStreamVkStateId(0x0013)));
  EXPECT_TRUE(TStreamIsVkState(TStreamVkStateId(0)));
  EXPECT_FALSE(TStreamIsVkState(TSTREAM_VK_PROFILER_REQUEST_FRAME));
}

// Follows the sizes from the inside out: 1000 bytes of data plus the 48-byte head make 1048
// (0x418), the token's size; the 12-byte token header brings the frame's length to 1060 (0x424).
// Both appear in the images low byte first, as 18 04 and 24 04.
TEST(TStreamFraming, LayerReportOfThousandBytesFramesAsTheStreamExpects) {
  const uint32_t dataSize = 1000;
  TSTREAMHeader header{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT,
                       uint32_t(sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK) + dataSize), 0x9abcdef0u};
  EXPECT_EQ(header.size, 1048u);
  TSTREAMBufferHeader frame{TSTREAM_BUFFER_MAGIC, 7, uint32_t(TStreamFrameLength(header.size))};
  EXPECT_EQ(frame.length, 1060u);
  const std::vector<uint8_t> expected = {0x01, 0x00, 0xCD, 0xAB, 0x07, 0x00, 0x00, 0x00,
                                         0x24, 0x04, 0x00, 0x00};
  EXPECT_EQ(Bytes(frame), expected);
  const std::vector<uint8_t> expectedHeader = {0x1B, 0x00, 0x02, 0x01, 0x18, 0x04, 0x00, 0x00,
                                               0xF0, 0xDE, 0xBC, 0x9A};
  EXPECT_EQ(Bytes(header), expectedHeader);
}

// Value initialisation with {} clears the bytes that no assignment below touches, such as the four
// before the device. Without it they could carry stray memory onto the wire and the byte
// comparison would not be reliable.
TEST(TStreamPayloads, ValueInitialisedReportHeadHasZeroPaddingAndLittleEndianFields) {
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  head.dataOffset = sizeof(head);
  head.dataSize = 0x01020304u;
  head.streamVersion = 17;
  head.gpuScopeMode = 5;
  head.streamWord2 = 0xAABBCCDDu;
  // Eight different bytes, so a swapped order or a cut to 32 bits would show in the image.
  head.device = 0x1122334455667788ull;
  head.commandBuffer = 0;
  head.callIndex = 0x0000BEEFu;
  const std::vector<uint8_t> expected = {
      48, 0, 0, 0,  0x04, 0x03, 0x02, 0x01,  17, 0, 0, 0,  5, 0, 0, 0,
      0xDD, 0xCC, 0xBB, 0xAA,  0, 0, 0, 0,
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
      0, 0, 0, 0, 0, 0, 0, 0,
      0xEF, 0xBE, 0, 0,  0, 0, 0, 0};
  EXPECT_EQ(Bytes(head), expected);

  CaptureHeader capture{};
  capture.pid = 4242;
  capture.marker = CAPTURE_HEADER_MARKER_VULKAN;
  // A negative offset checks the sign across all 64 bits: -2 becomes FE followed by seven FF
  // bytes. The pid 4242 is 0x1092, hence 92 10.
  capture.clockOffset = -2;
  const std::vector<uint8_t> expectedCapture = {0x92, 0x10, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE,
                                                0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Bytes(capture), expectedCapture);
}

TEST(TStreamReadField, ReadsOnlyFieldsWhollyInsideThePayload) {
  const uint8_t payload[12] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  struct Case {
    uint64_t size;
    uint64_t offset;
    bool ok;
    uint32_t value;
  };
  // A four-byte field at offset 8 ends exactly at 12 and fits; at offset 9, or in a payload of 11,
  // it would run one byte over. With offset 2^64 - 2, adding 4 wraps to 2, which a plain "offset +
  // 4 <= size" test would accept, so the bounds check must not overflow.
  const Case cases[] = {
      {12, 8, true, 3},
      {12, 9, false, 0},
      {11, 8, false, 0},
      {12, 12, false, 0},
      {12, std::numeric_limits<uint64_t>::max() - 1, false, 0},
      {4, 0, true, 1},
      {0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset);
    uint32_t value = 0;
    EXPECT_EQ(TStreamReadField(payload, c.size, c.offset, &value), c.ok);
    EXPECT_EQ(value, c.value);
  }
  // A null payload fails even though the size claims 12 bytes. Starting from 77 shows that a
  // failed read leaves the output alone, which the zeros in the table can't tell from a read that
  // clears it.
  uint32_t untouched = 77;
  EXPECT_FALSE(TStreamReadField<uint32_t>(nullptr, 12, 0, &untouched));
  EXPECT_EQ(untouched, 77u);
}

}  // namespace
