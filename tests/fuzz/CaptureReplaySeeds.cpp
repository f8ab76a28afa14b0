// Seeds of the saved capture file: files written by the capture-file writer for a Vulkan layer's and a
// GL ES driver shim's reports, with the capability gate a draining core scrapes at, and files cut short
// in the header, in a token header and in a payload.
#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/PeerTokens.h"

namespace lumagrid::fuzz {
namespace {

using namespace peer;
using lumagrid::testing::CaptureBufferWriter;

std::vector<uint8_t> File(bool vulkan, std::initializer_list<std::vector<uint8_t>> tokens) {
  CaptureBufferWriter writer(77, vulkan, 12345);
  for (const auto& t : tokens) writer.Append(t);
  return writer.Bytes();
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

}  // namespace

std::vector<Seed> Seeds() {
  const uint32_t one = 1;
  const std::vector<uint8_t> gate = Token(TSTREAM_SHIM_INFO_CAPABILITIES, &one, sizeof(one));
  const std::vector<uint8_t> vulkan = File(true, {VkReport(17), gate, VkReport(14), VkReport(8)});
  const std::vector<uint8_t> gles = File(false, {GlesReport(15), gate, GlesReport(2)});
  std::vector<uint8_t> bigToken = File(true, {VkReport(17)});
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(bigToken.data() + sizeof(CaptureHeader) + offsetof(TSTREAMHeader, size), &huge, sizeof(huge));
  return {
      {"vulkan", Prefixed({0}, vulkan)},
      {"vulkan_drained", Prefixed({1}, vulkan)},
      {"vulkan_capture", Prefixed({3}, vulkan)},
      {"gles", Prefixed({1}, gles)},
      {"other_tokens", Prefixed({1}, File(false, {ShimProcess(9, "inner", "process"), gate,
                                                  Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED)}))},
      {"header_only", Prefixed({0}, File(true, {}))},
      {"header_cut", Prefixed({0}, Cut(vulkan, sizeof(CaptureHeader) - 3))},
      {"token_header_cut", Prefixed({1}, Cut(vulkan, sizeof(CaptureHeader) + 5))},
      {"payload_cut", Prefixed({1}, Cut(vulkan, vulkan.size() - 9))},
      {"oversized_token", Prefixed({0}, bigToken)},
  };
}

}  // namespace lumagrid::fuzz
