// Seeds of the collector's frame and token handling: a Vulkan layer's session and a GL ES driver shim's
// session, one frame per token; several tokens in one frame and one token across frames; and the
// malformed frames the collector must drop (wrong magic, oversized length, a stream cut short).
#include "tests/collector/CollectorTestSupport.h"
#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/PeerTokens.h"

namespace lumagrid::fuzz {
namespace {

using namespace peer;

// The top three bits index the fuzz entry's mode table rather than holding the mode itself: 3
// selects its fourth entry, 6. The whole byte is 0x69.
constexpr uint8_t kStartCapture = 0x01 | 0x08 | (3u << 5);  // GPU-scope capture, scrape at its end
// The top bits are zero, so this selects the table's first mode, 0. Seeds add 0x10 to scrape at
// capability words or 0x08 to scrape at the capture's end.
constexpr uint8_t kSnapshot = 0x02 | 0x04;                   // snapshot, verbose

// The claimed count is separate from the handle list, so a seed can announce a number of command
// buffers other than the number it carries.
std::vector<uint8_t> QueueSubmit(uint32_t callIndex, uint64_t device, uint64_t queue,
                                 const std::vector<uint64_t>& handles, uint32_t claimed) {
  return Token(TStreamVkApiId(0x13), collector_test::QueueSubmitPayload(callIndex, device, queue, claimed, handles));
}

// The value is passed as raw bits and copied unconverted, and valueType tells the reader how to
// take them: 0x3FE0000000000000 with the double type is 0.5. The keyed form wraps the same counter
// and adds the context key; the plain form sends the inner counter alone.
std::vector<uint8_t> CounterValue(bool keyed, uint32_t valueType, uint64_t value) {
  TSTREAMKeyedCounterValuePayload p{};
  p.counter.counterKind = TSTREAM_COUNTER_KIND_REALTIME;
  p.counter.timestamp = 777;
  p.counter.group = 5;
  p.counter.countable = 1;
  p.counter.valueType = valueType;
  std::memcpy(&p.counter.value, &value, sizeof(value));
  p.key = 0xC0;
  return keyed ? TokenOf(TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE, p, 3)
               : TokenOf(TSTREAM_TGC_TXPROFILER_COUNTER_VALUE, p.counter, 3);
}

// The size field sits in the nested activity part but covers the whole payload, including the
// context fields after it.
std::vector<uint8_t> ActivityReport(uint64_t context) {
  TSTREAMCtxActivityReportPayload p{};
  p.activity.size = sizeof(p);
  p.activity.activityCount = 9;
  p.activity.windowSwapCount = 3;
  p.activity.reportTime = 100;
  p.frameDelimiterCount = 3;
  p.contextId = context;
  p.frameDelimiterSupport = 1;
  return TokenOf(TSTREAM_CTX_INFO_ACTIVITY_REPORT, p, 1);
}

// Builds the shortest payload allowed, all zero except for the 32-bit context value at its fixed
// offset.
std::vector<uint8_t> Context(uint32_t context) {
  std::vector<uint8_t> p(TSTREAM_CTX_INFO_CONTEXT_VALUE_MIN_SIZE, 0);
  std::memcpy(p.data() + TSTREAM_CTX_INFO_CONTEXT_VALUE_OFFSET, &context, sizeof(context));
  return Token(TSTREAM_CTX_INFO_CONTEXT, p, 1);
}

// The path starts at a fixed offset behind zeroed bytes. Its terminator is added by hand because
// the string's iterator range leaves it out.
std::vector<uint8_t> SnapshotFile(bool screenshot, const std::string& path) {
  std::vector<uint8_t> p(TSTREAM_SHIM_FILE_PATH_OFFSET, 0);
  p.insert(p.end(), path.begin(), path.end());
  p.push_back(0);
  return Token(screenshot ? TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE : TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE, p);
}

// Uses key 0xC0, the context that the shim session announces and its keyed counter also names.
std::vector<uint8_t> FrameRate(float fps) {
  TSTREAMFrameRateReportPayload p{};
  p.size = sizeof(p);
  p.framesPerSecond = fps;
  p.key = 0xC0;
  return TokenOf(TSTREAM_EGL_TXPROFILER_FRAME_RATE, p);
}

// The payload size is in bytes, four for each word, so {0x09020014, 7} gives 8.
std::vector<uint8_t> Capabilities(std::initializer_list<uint32_t> words) {
  return Token(TSTREAM_SHIM_INFO_CAPABILITIES, words.begin(), static_cast<uint32_t>(4 * words.size()));
}

}  // namespace

// Builds the well-formed sessions first, then damages copies or single frames by overwriting or
// dropping bytes, so that each malformed seed differs from a valid stream in one place. Prefixed
// puts the control byte in front of the stream.
std::vector<Seed> Seeds() {
  const std::vector<uint8_t> finished = Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED, nullptr, 0, 1);
  // The identity and device come before the reports, and the submit names the same device handle,
  // 0xD0, so that it can be matched to the announced device. The capability word is where a run
  // with bit 4 set scrapes in mid-session.
  const std::vector<uint8_t> layer = Framed({
      LayerIdentity(kServedPid, "vkapp"),
      LayerDevice(0xD0, "Corvane (TM) 640"),
      Capabilities({1}),
      VkReport(17),
      QueueSubmit(42, 0xD0, 0xE0, {0xCB, 0xCC}, 2),
      VkReport(14, 0xD0, 43),
      Token(TSTREAM_VK_PROFILER_CAPTURE_STOPPED),
      finished,
  });
  // Context 0xC0 is announced before the activity report, keyed counter and frame rate that refer
  // to it.
  const std::vector<uint8_t> shim = Framed({
      ShimProcess(kServedPid, "glesapp", "Corvane (TM) 530"),
      Capabilities({0x09020014u, 7}),
      Context(0xC0),
      ActivityReport(0xC0),
      CounterValue(false, TSTREAM_VALUE_UINT32, 12),
      CounterValue(true, TSTREAM_VALUE_DOUBLE_PERCENT, 0x3FE0000000000000ull),
      FrameRate(59.5f),
      GlesReport(15),
      GlesReport(9),
      SnapshotFile(false, "trace.trax"),
      SnapshotFile(true, "shot.png"),
      finished,
  });
  // Two tokens in one frame, then one token split over two frames.
  const std::vector<uint8_t> report = VkReport(17);
  // An odd size leaves the extra byte in the second half, so the two frames together still hold
  // the exact token.
  const size_t half = report.size() / 2;
  const std::vector<uint8_t> packed = Concat({
      Frame(Concat({LayerIdentity(kServedPid, "packed"), LayerDevice(0xD1, "Corvane (TM) 640")}), 0),
      Frame(std::vector<uint8_t>(report.begin(), report.begin() + half), 1),
      Frame(std::vector<uint8_t>(report.begin() + half, report.end()), 2),
      Frame(finished, 3),
  });
  // Flipping every bit of the first byte makes it differ from the right one whatever that is.
  std::vector<uint8_t> badMagic = Frame(ShimProcess(kServedPid, "bad", "magic"));
  badMagic[0] ^= 0xFF;
  // The length is overwritten after framing, so the header claims nearly 4 GiB while only a few
  // bytes follow. The value is 16 below 2^32, so adding 16 or more to it in 32 bits wraps around.
  std::vector<uint8_t> oversized = Frame(ShimProcess(kServedPid, "big", "frame"));
  const uint32_t huge = 0xFFFFFFF0u;
  std::memcpy(oversized.data() + offsetof(TSTREAMBufferHeader, length), &huge, sizeof(huge));
  // Here the frame's own length stays right and only the token inside it lies, so the bad size is
  // met one level deeper, when the token is read.
  std::vector<uint8_t> bigToken = Frame(Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT));
  std::memcpy(bigToken.data() + sizeof(TSTREAMBufferHeader) + offsetof(TSTREAMHeader, size), &huge, sizeof(huge));
  // Dropping 7 bytes ends the stream inside its last frame, the one with the finished token; the
  // frames before it stay whole.
  std::vector<uint8_t> cut = shim;
  cut.resize(cut.size() - 7);

  // The bad frame and the bad token each follow a good identity, so they arrive once a process is
  // known. The empty seed still has its control byte, which takes it past the entry's size check
  // with a stream of zero bytes.
  return {
      {"layer_session", Prefixed({kStartCapture}, layer)},
      {"layer_session_snapshot", Prefixed({kSnapshot | 0x10}, layer)},
      {"shim_session", Prefixed({kStartCapture | 0x10}, shim)},
      {"shim_session_snapshot", Prefixed({kSnapshot | 0x08}, shim)},
      {"packed_and_split", Prefixed({kStartCapture}, packed)},
      {"bad_magic", Prefixed({0}, Concat({Frame(ShimProcess(kServedPid, "ok", "first")), badMagic}))},
      {"oversized_frame", Prefixed({0}, oversized)},
      {"oversized_token", Prefixed({0}, Concat({Framed({ShimProcess(kServedPid, "ok", "first")}), bigToken}))},
      {"cut_short", Prefixed({kStartCapture}, cut)},
      {"report_before_identity", Prefixed({0x08}, Framed({VkReport(17), finished}))},
      // Reports kept before the process identified itself: the handed-out buffer's header has pid 0.
      {"identified_after_report", Prefixed({0x16}, Framed({LayerIdentity(kServedPid, "no device"), VkReport(17),
                                                           ShimProcess(2821, "late", "identity")}))},
      {"device_without_identity", Prefixed({0x01}, Framed({LayerDevice(0xD0, "Corvane (TM) 640")}))},
      {"another_process", Prefixed({kStartCapture}, Framed({LayerIdentity(kServedPid + 1, "other"), VkReport(17)}))},
      {"empty", Prefixed({0}, {})},
  };
}

}  // namespace lumagrid::fuzz
