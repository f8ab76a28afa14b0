// Seeds of the layer's inbound tokens: what a TSTREAM client sends (encoded by the test client), one
// token kind at a time, a whole capture session, short and oversized payloads and groups the layer
// refuses, each behind the setup and split bytes of the target.
#include <cstring>

#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "testing/tstream_client/TStreamClient.h"
#include "tests/fuzz/FuzzSeeds.h"

namespace lumagrid::fuzz {
namespace {

using lumagrid::testing::TStreamClient;

// Bits 0 to 3 of the setup byte that LayerInboundFuzzer reads: 1 + 2 + 4 + 8.
constexpr uint8_t kEverything = 0x0F;  // GPU scope, devices A and B, clock control
// Has to equal the first entry of kDevices in LayerInboundFuzzer; with another value,
// request_frame would name a device that was never registered, as request_frame_unknown_device
// does on purpose.
constexpr uint64_t kDeviceA = 0x1000;

std::vector<uint8_t> Token(uint32_t id, const void* payload = nullptr, uint32_t size = 0, uint32_t instance = 0) {
  return TStreamClient::EncodeToken(id, instance, payload, size);
}
template <typename T>
std::vector<uint8_t> Token(uint32_t id, const T& payload, uint32_t instance = 0) {
  // Four arguments select the overload above, since this template takes at most three; it
  // therefore does not call itself.
  return Token(id, &payload, sizeof(payload), instance);
}

// Fields not set here stay zero, so the seed bytes do not vary. Unlike the other tokens, this one
// is sent with instance 1.
std::vector<uint8_t> Counter(bool add, uint32_t group, uint32_t countable) {
  TSTREAMGpuScopeCounterPayload p{};
  p.enable = add ? 1 : 0;
  p.group = group;
  p.countable = countable;
  return Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, p, 1);
}

std::vector<uint8_t> Enable(uint32_t mode) {
  TSTREAMGpuScopeApiEnablePayload p{};
  p.size = sizeof(p);
  p.mode = mode;
  return Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, p);
}

std::vector<uint8_t> RequestFrame(uint64_t device) {
  TSTREAMVkRequestFramePayload p{};
  p.device = device;
  return Token(TSTREAM_VK_PROFILER_REQUEST_FRAME, p);
}

std::vector<uint8_t> Delimiter(uint32_t flags) {
  TSTREAMSetFrameDelimiterPayload p{};
  p.flags = flags;
  return Token(TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER, p);
}

// A header promising `size` payload bytes, followed by `sent` of them.
std::vector<uint8_t> Promise(uint32_t id, uint32_t size, uint32_t sent) {
  std::vector<uint8_t> bytes = Token(id);
  // Token(id) encodes a payload size of 0, which is overwritten in place. Promise(id, 24, 10) thus
  // announces 24 bytes but supplies 10, and the stream ends inside the payload; with 8192 for
  // both, the token is complete.
  std::memcpy(bytes.data() + offsetof(TSTREAMHeader, size), &size, sizeof(size));
  bytes.resize(bytes.size() + sent, 0x5A);
  return bytes;
}

// Expects n to be no larger than the input, since resize would otherwise append zeros instead of
// cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

}  // namespace

// Names become file names in the corpus directory, so they must be unique, and FuzzSeedTest
// requires at least 8 seeds. In each prefix, the second byte seeds the read splits: 0 delivers
// every read whole.
std::vector<Seed> Seeds() {
  // Ordered as a client would go: counters are chosen before the enable, the frame is requested
  // between start and stop, and one counter is removed after the disable. Three seeds reuse it:
  // whole, split with devices, and split with only the GPU scope bit set.
  const std::vector<uint8_t> session = Concat({
      Token(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS),
      Delimiter(0x1001),
      Counter(true, 0, 0),
      Counter(true, 27, 0),
      Counter(true, 5, 1),
      Enable(TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS),
      Token(TSTREAM_VK_PROFILER_START_CAPTURE),
      RequestFrame(kDeviceA),
      Token(TSTREAM_VK_PROFILER_STOP_CAPTURE),
      Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE),
      Counter(false, 5, 1),
  });
  // Being a uint32_t, this picks the template overload of Token, so the payload is these four
  // bytes alone and not the struct that Delimiter sends.
  const uint32_t frameDelimiterOnly = 0x1001;
  // Some entries depend on exact numbers. Setup 0x06 registers both devices without bit 0, which
  // reaches the target's check that an unsupported enable requests no capture. payload_over_cap
  // announces 65537 bytes, one more than 64 KiB, and sends none. payload_grows_buffer puts an
  // enable after its 8192 bytes, which is recognised only if exactly that many were consumed.
  return {
      {"report_clients", Prefixed({kEverything, 0}, Token(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS))},
      {"frame_delimiter", Prefixed({kEverything, 0}, Delimiter(0x10))},
      {"frame_delimiter_short", Prefixed({kEverything, 0}, Token(TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER,
                                                                  frameDelimiterOnly))},
      {"counters", Prefixed({kEverything, 0}, Concat({Counter(true, 0, 0), Counter(true, 27, 0), Counter(false, 0, 0)}))},
      {"enable_stages", Prefixed({kEverything, 0}, Enable(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES))},
      {"enable_unsupported", Prefixed({0x06, 0}, Enable(TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS))},
      {"disable", Prefixed({kEverything, 0}, Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE))},
      {"request_frame", Prefixed({kEverything, 0}, RequestFrame(kDeviceA))},
      {"request_frame_unknown_device", Prefixed({kEverything, 0}, RequestFrame(0xDEAD))},
      {"capture_start_stop",
       Prefixed({kEverything, 0}, Concat({Token(TSTREAM_VK_PROFILER_START_CAPTURE), Token(TSTREAM_VK_PROFILER_STOP_CAPTURE)}))},
      {"unhandled_tgc_egl_vk",
       Prefixed({kEverything, 0}, Concat({Token(TSTREAM_TGC_INFO_PROCESS_IDENTITY), Token(TSTREAM_EGL_TXPROFILER_FRAME_RATE),
                                          Token(TSTREAM_VK_PROFILER_CAPTURE_STARTED)}))},
      {"ctx_group_closes", Prefixed({kEverything, 0}, Concat({Token(TSTREAM_CTX_INFO_CONTEXT), Token(TSTREAM_VK_PROFILER_START_CAPTURE)}))},
      {"shim_group_closes", Prefixed({kEverything, 0}, Token(TSTREAM_SHIM_INFO_PROCESS))},
      {"payload_over_cap", Prefixed({kEverything, 0}, Promise(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 64 * 1024 + 1, 0))},
      {"payload_grows_buffer", Prefixed({kEverything, 0}, Concat({Promise(TSTREAM_VK_PROFILER_STOP_CAPTURE, 8192, 8192),
                                                                  Enable(TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES)}))},
      {"payload_cut_short", Prefixed({kEverything, 0}, Promise(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 24, 10))},
      {"header_cut_short", Prefixed({kEverything, 0}, Cut(Token(TSTREAM_VK_PROFILER_START_CAPTURE), 7))},
      {"session", Prefixed({kEverything, 0}, session)},
      {"session_split", Prefixed({kEverything, 0x5B}, session)},
      {"session_split_no_devices", Prefixed({0x01, 0xC3}, session)},
  };
}

}  // namespace lumagrid::fuzz
