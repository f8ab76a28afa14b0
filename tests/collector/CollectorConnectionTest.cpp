// The collector against a scripted peer over real sockets: identification, control-token bytes,
// reports and counter values, capture buffers, and hostile streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "collector/DVXShimConnection.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "testing/fake_shim/FakeShim.h"
#include "testing/wait/Eventually.h"
#include "tests/collector/CollectorTestSupport.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::platform::LogCapture;
using lumagrid::testing::FakeShim;
using TRV::DVXShimConnection;

// The expected texts below spell this pid out as 4242, so they must change together with it.
constexpr uint32_t kPid = 4242;
// What the delegate records for the SendProcess call of StartIdentified and for ProcessToken: pid,
// process name, then the detail text. A change to one of the three breaks the exact match.
const char kConnected[] = "connected 4242 com.example.game | Corvane (TM) 640";

std::string Collector(const std::string& text) { return "GLESCollector: " + text; }

// Fixture for a collector that connects to a FakeShim over TCP. Tests drive both ends: calls on
// the collector are checked by the tokens the shim receives, and tokens sent by the shim by the
// lines that the delegate and the log record. The two sides run on different threads, so a test
// first waits for a token or a delegate line and asserts on the rest afterwards.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shim = FakeShim::Tcp(0);
    ASSERT_NE(shim, nullptr);
  }
  void TearDown() override { collector.reset(); }

  // A collector outside the traced process, for process kPid behind the shim's port.
  void Start() {
    // The one delegate fills both delegate parameters. Taking the port from the shim avoids a
    // fixed number that another process could hold.
    collector = std::make_unique<DVXShimConnection>(&delegate, &delegate, DVXShimConnection::Target{kPid, shim->Port()});
    ASSERT_TRUE(shim->WaitForClients(1, 5s));
    // The identification request is the first token the shim receives. Tests that count or index
    // received tokens start from this one.
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
  }
  void StartIdentified() {
    Start();
    ASSERT_TRUE(shim->SendProcess(kPid, "com.example.game", "Corvane (TM) 640"));
    ASSERT_TRUE(delegate.WaitFor(kConnected));
  }
  // Tokens are handled in order on one thread: once this capability is seen, everything before it was.
  void Sync(uint32_t word = 7) {
    // The lines of the delegate accumulate, so a second Sync within one test needs another word,
    // or the first one's line would satisfy the wait.
    ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_INFO_CAPABILITIES, 0, word));
    ASSERT_TRUE(delegate.WaitFor("capability " + std::to_string(kPid) + " " + std::to_string(word)));
  }
  // Measures the destructor, which has to end the collector's threads even while they wait for a
  // peer. The limit is checked after the reset returns, so a destructor that never returns hangs
  // the test instead of failing it.
  void DestroyWithin(std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    collector.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, limit);
  }

  // The order matters: log exists before the collector writes its first line, and the collector,
  // declared last, goes before the delegate it was given pointers to.
  LogCapture log;
  RecordingDelegate delegate;
  std::unique_ptr<FakeShim> shim;
  std::unique_ptr<DVXShimConnection> collector;
};

TEST_F(CollectorTest, IdentifiesAShimAndMakesNoFurtherConnectionAfterItCloses) {
  StartIdentified();
  auto request = shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS);
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].header.instance, 0u);
  EXPECT_EQ(request[0].header.size, 0u);
  EXPECT_TRUE(log.Contains("TRV", Collector("[pid:4242] Completed a connection to process 'com.example.game'")));
  EXPECT_TRUE(
      log.Contains("TRV", Collector("[pid:4242] Moving dvxConnectionState from DVXConnected (1) to DVXReady (2).")));

  shim->CloseClient();
  ASSERT_TRUE(delegate.WaitFor("disconnected 4242"));
  EXPECT_TRUE(log.Contains("TRV", Collector("[pid:4242] Disconnecting process 'com.example.game'...")));
  // WaitForClients counts connections since the start, so 2 would mean a reconnect. When the check
  // passes it has taken its full 500 ms.
  EXPECT_FALSE(shim->WaitForClients(2, 500ms));
  DestroyWithin(2s);
}

TEST_F(CollectorTest, BeginAndEndCaptureSendTheirExactTokens) {
  StartIdentified();
  struct {
    uint32_t mode, sent;
  } const modes[] = {{6, 6}, {7, 7}, {3, 3}};  // a GL ES shim gets every mode unchanged
  // Counts the enable tokens of the whole test, so that a round waits for its own token and not
  // for one of an earlier round.
  size_t enables = 0;
  for (const auto& m : modes) {
    collector->BeginCapture(kPid, 1, m.mode, false);
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, ++enables, 5s));
    const auto enable = shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE).back();
    EXPECT_EQ(enable.header.instance, 0u);
    EXPECT_EQ(enable.payload, Bytes(TSTREAMGpuScopeApiEnablePayload{8, m.sent}));
  }
  // Three captures send two counter tokens each, for groups 0 and 27 in turn. There is no wait
  // here, so the counter tokens have to arrive ahead of the enable token that the loop waited for.
  auto counters = shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER);
  ASSERT_EQ(counters.size(), 6u);
  for (size_t i = 0; i < counters.size(); ++i) {
    // The comparison covers the whole payload, so bytes outside enable and group must be zero.
    TSTREAMGpuScopeCounterPayload expected{};
    expected.enable = 1;
    expected.group = i % 2 == 0 ? 0 : 27;
    EXPECT_EQ(counters[i].header.instance, 1u);
    EXPECT_EQ(counters[i].payload, Bytes(expected));
  }

  collector->EndCapture(kPid);
  ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE, 1, 5s));
  const auto disable = shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE)[0];
  EXPECT_EQ(disable.header.size, 0u);
  EXPECT_EQ(disable.header.instance, 0u);

  // A second EndCapture has nothing to end; a capture for an unknown pid sends nothing.
  const size_t before = shim->Received().size();
  collector->EndCapture(kPid);
  collector->BeginCapture(999, 1, 6, false);
  EXPECT_TRUE(log.Contains(
      "TRV", Collector("Cannot start a capture for process id 999 as there is no connection to that process."),
      ANDROID_LOG_ERROR));
  Sync();  // the peer's sentinel proves the link is idle
  EXPECT_EQ(shim->Received().size(), before);
}

TEST_F(CollectorTest, ControlOperationsSendTheirTokensWithZeroedUnsetBytes) {
  StartIdentified();
  struct Row {
    const char* name;
    std::function<void(DVXShimConnection&)> call;
    uint32_t id, instance;
    std::vector<uint8_t> payload;
  };
  const std::vector<Row> rows = {
      {"periodic start", [](DVXShimConnection& c) { c.StartPeriodicMetrics(kPid, true); },
       TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START, 0, Bytes(TSTREAMPeriodicMetricsStartPayload{0, 50, {0, 0}})},
      {"periodic stop", [](DVXShimConnection& c) { c.StartPeriodicMetrics(kPid, false); },
       TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_STOP, 0, {}},
      {"rendercall start", [](DVXShimConnection& c) { c.StartRendercallMetrics(kPid, true); },
       TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START, 0, std::vector<uint8_t>(8, 0)},
      {"rendercall stop", [](DVXShimConnection& c) { c.StartRendercallMetrics(kPid, false); },
       TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_STOP, 0, {}},
      {"trace counter", [](DVXShimConnection& c) { c.EnableTraceHWCounterTAVO(kPid, 5, 9, true); },
       TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE, 1,
       Bytes(TSTREAMHwCounterEnablePayload{24, 1, TSTREAM_COUNTER_KIND_TRACE, 1, 5, 9})},
      {"realtime counter", [](DVXShimConnection& c) { c.EnableRealtimeHWCounterTAVO(kPid, 2, 3, false); },
       TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE, 1,
       Bytes(TSTREAMHwCounterEnablePayload{24, 1, TSTREAM_COUNTER_KIND_REALTIME, 0, 2, 3})},
      {"frame rate", [](DVXShimConnection& c) { c.EnableFrameRateReport(0, true); },  // pid 0: everyone
       TSTREAM_EGL_TXPROFILER_FRAME_RATE, 1, Bytes(TSTREAMFrameRateEnablePayload{0, 1})},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    rows[i].call(*collector);
    ASSERT_TRUE(shim->WaitForCount(i + 2, 5s));  // the identification request came first
    // An exact count shows that the call sent one token and no more. With the request at index 0,
    // the token of row i sits at i + 1.
    ASSERT_EQ(shim->Received().size(), i + 2);
    const auto got = shim->Received()[i + 1];
    EXPECT_EQ(got.header.id, rows[i].id);
    EXPECT_EQ(got.header.instance, rows[i].instance);
    EXPECT_EQ(got.payload, rows[i].payload);
  }
}

TEST_F(CollectorTest, SnapshotGoesToTheChosenContextAndCompletesWithBothFiles) {
  StartIdentified();
  // Context 2 has 12 window swaps, and context 1 has 8 + 2 = 10 swaps of both kinds. Activity
  // count and report time are equal, so the swaps are what sets the two apart.
  for (uint32_t instance : {1u, 2u}) {
    TSTREAMCtxActivityPayload a{};
    a.size = sizeof(a);
    a.activityCount = 5;
    a.windowSwapCount = instance == 2 ? 12 : 8;
    a.offscreenSwapCount = instance == 2 ? 0 : 2;
    a.reportTime = 1000;
    ASSERT_TRUE(shim->SendToken(TSTREAM_CTX_INFO_ACTIVITY, instance, a));
  }
  // BeginCapture runs on the test's thread and chooses from the activity seen so far, so both
  // records must have been handled before it.
  Sync();
  collector->BeginCapture(kPid, 2, 0, true);
  // This token is the last of the five, so once it is here the others are too.
  ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START, 1, 5s));
  EXPECT_TRUE(log.Contains("TRV", Collector("Starting TRAX Capture (process:4242, context:2)")));
  const TSTREAMSnapshotRequestPayload request{12, 1, 1};
  struct Sent {
    uint32_t id, instance;
    std::vector<uint8_t> payload;
  };
  const Sent expected[] = {
      {TSTREAM_CTX_TXPROFILER_SNAPSHOT_PREPARE, 2, {}},
      {TSTREAM_CTX_TXPROFILER_SNAPSHOT_ENABLE, 2, Bytes(uint32_t{1})},
      {TSTREAM_SHIM_TXPROFILER_SNAPSHOT_REQUEST, 2, Bytes(request)},
      {TSTREAM_TGC_TXPROFILER_SNAPSHOT_START, kPid, Bytes(request)},
      {TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_START, 0, std::vector<uint8_t>(8, 0)},
  };
  const auto got = shim->Received();
  ASSERT_EQ(got.size(), 1 + std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(got[i + 1].header.id, expected[i].id) << i;
    EXPECT_EQ(got[i + 1].header.instance, expected[i].instance) << i;
    EXPECT_EQ(got[i + 1].payload, expected[i].payload) << i;
  }

  // The path starts after four bytes of the payload, and size() + 1 below sends its closing NUL as
  // well.
  const std::string trax = std::string(4, '\0') + "/data/trax.bin";
  const std::string shot = std::string(4, '\0') + "/data/shot.png";
  ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE, 0, trax.c_str(), trax.size() + 1));
  ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE, 0, shot.c_str(), shot.size() + 1));
  ASSERT_TRUE(delegate.WaitFor("snapshot 4242"));
  EXPECT_EQ(delegate.Count("trax 4242 /data/trax.bin"), 1u);
  EXPECT_EQ(delegate.Count("screenshot 4242 /data/shot.png"), 1u);

  collector->EndCapture(kPid);
  // A snapshot is ended by stopping the rendercall metrics it started. The GPU-scope disable token
  // belongs to the other kind of capture and must not appear.
  ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_RENDERCALL_METRICS_STOP, 1, 5s));
  EXPECT_TRUE(shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE).empty());
}

TEST_F(CollectorTest, ActivityReportsAndCounterValuesAreDecoded) {
  StartIdentified();
  TSTREAMCtxActivityReportPayload report{};
  report.activity.size = sizeof(report);
  report.activity.activityCount = 11;
  report.activity.windowSwapCount = 3;
  report.activity.offscreenSwapCount = 4;
  report.activity.reportTime = 123456;
  report.frameDelimiterCount = 7;
  // 0xC0FFEE is 12648430 in the expected lines. The id comes from the payload, not from the
  // token's instance, which is 3.
  report.contextId = 0xC0FFEE;
  report.frameDelimiterSupport = 1;
  ASSERT_TRUE(shim->SendToken(TSTREAM_CTX_INFO_ACTIVITY_REPORT, 3, report));
  ASSERT_TRUE(delegate.WaitFor("activity 4242 12648430 act=11 wnd=3 off=4 time=123456 delim=7 supported=1"));
  EXPECT_EQ(delegate.Count("context 4242 12648430"), 1u);

  // One encoded value and the text, with six decimals, that the delegate records for it.
  struct ValueCase {
    uint32_t type;
    TSTREAMCounterValue raw;
    const char* shown;
  };
  // Percent types carry a fraction and are reported times 100, so 0.25 reads as 25. The other
  // known types pass unscaled, 2^40 as 1099511627776.
  const ValueCase values[] = {
      {TSTREAM_VALUE_UINT32, {.u32 = 42}, "42.000000"},
      {TSTREAM_VALUE_UINT64, {.u64 = uint64_t{1} << 40}, "1099511627776.000000"},
      {TSTREAM_VALUE_FLOAT, {.f32 = 2.5f}, "2.500000"},
      {TSTREAM_VALUE_FLOAT_PERCENT, {.f32 = 0.25f}, "25.000000"},
      {TSTREAM_VALUE_DOUBLE, {.f64 = 1.75}, "1.750000"},
      {TSTREAM_VALUE_DOUBLE_PERCENT, {.f64 = 0.5}, "50.000000"},
      {0x1234, {.u32 = 9}, "0.000000"},  // an unknown type reads as 0
  };
  for (const auto& v : values) {
    TSTREAMCounterValuePayload p{};
    p.counterKind = TSTREAM_COUNTER_KIND_REALTIME;
    p.timestamp = 99;
    p.group = 4;
    p.countable = 8;
    p.valueType = v.type;
    p.value = v.raw;
    ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_COUNTER_VALUE, 0, p));
    EXPECT_TRUE(delegate.WaitFor(std::string("metric 4242 key=0 4/8 ts=99 value=") + v.shown)) << v.shown;
  }

  // Trace-kind values are not realtime values; a keyed value takes its key from the payload, and a
  // plain value with an instance registers that context.
  TSTREAMKeyedCounterValuePayload keyed{};
  // Sent ahead of the keyed realtime value: once key 77 is recorded, this token has been handled,
  // and a line from it would raise the count taken below.
  keyed.counter.counterKind = TSTREAM_COUNTER_KIND_TRACE;
  keyed.counter.valueType = TSTREAM_VALUE_UINT32;
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE, 0, keyed));
  keyed.counter.counterKind = TSTREAM_COUNTER_KIND_REALTIME;
  keyed.key = 77;
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE, 0, keyed));
  ASSERT_TRUE(delegate.WaitFor("metric 4242 key=77 0/0 ts=0 value=0.000000"));
  keyed.counter.counterKind = TSTREAM_COUNTER_KIND_REALTIME;
  // The plain token carries no key of its own, so its instance 5 serves as one.
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_COUNTER_VALUE, 5, keyed.counter));
  ASSERT_TRUE(delegate.WaitFor("metric 4242 key=5 0/0 ts=0 value=0.000000"));
  EXPECT_EQ(delegate.Count("context 4242 5"), 1u);
  EXPECT_EQ(delegate.Count("context 4242 0"), 0u);  // instance 0 names no context
  size_t metrics = 0;
  for (auto& l : delegate.Lines()) metrics += l.rfind("metric ", 0) == 0 ? 1 : 0;
  // Seven from the table, one keyed and one plain with instance 5; a reported trace value would
  // make it 10.
  EXPECT_EQ(metrics, 9u);

  TSTREAMFrameRateReportPayload fps{};
  fps.size = sizeof(fps);
  fps.framesPerSecond = 59.5f;
  fps.key = 12;
  ASSERT_TRUE(shim->SendToken(TSTREAM_EGL_TXPROFILER_FRAME_RATE, 0, fps));
  ASSERT_TRUE(delegate.WaitFor("fps 4242 12 59.500000"));
}

TEST_F(CollectorTest, ContextInfoRegistersOnlyWithinItsSizeWindowAndResetsActivity) {
  StartIdentified();
  // Sizes 2572 and 2584 are accepted, while 2570 and 2585 fall outside the window. The last row
  // has an accepted size but the word 0, which names no context. Different words let the rows be
  // told apart in the delegate's lines.
  struct {
    uint32_t size, word;
    bool registers;
  } const rows[] = {{2570, 21, false}, {2572, 22, true}, {2584, 23, true}, {2585, 24, false}, {2572, 0, false}};
  for (const auto& r : rows) {
    // The word is written even where the token is too short to carry it, and only `size` bytes go.
    std::vector<uint8_t> payload(std::max<size_t>(r.size, TSTREAM_CTX_INFO_CONTEXT_VALUE_OFFSET + 4), 0);
    std::memcpy(payload.data() + TSTREAM_CTX_INFO_CONTEXT_VALUE_OFFSET, &r.word, 4);
    ASSERT_TRUE(shim->SendToken(TSTREAM_CTX_INFO_CONTEXT, 5, payload.data(), r.size));
  }
  // Instance 6 first gets real activity and then a context token of 16 bytes. That is too short to
  // register a context, yet it must still clear the activity, which the log shows as act:0.
  TSTREAMCtxActivityPayload busy{};
  busy.size = sizeof(busy);
  busy.activityCount = 50;
  busy.windowSwapCount = 3;
  ASSERT_TRUE(shim->SendToken(TSTREAM_CTX_INFO_ACTIVITY, 6, busy));
  ASSERT_TRUE(shim->SendToken(TSTREAM_CTX_INFO_CONTEXT, 6, std::vector<uint8_t>(16, 0).data(), 16));
  Sync();
  for (const auto& r : rows) {
    EXPECT_EQ(delegate.Count("context 4242 " + std::to_string(r.word)), r.registers ? 1u : 0u) << r.size;
  }
  // The snapshot's verbose choice shows the records: both context tokens left all-zero activity.
  collector->BeginCapture(kPid, 2, 0, true);
  EXPECT_TRUE(log.Contains(
      "TRV", Collector("Comparing Activities (inst:5, act:0, wnd:0, off:0, delim:0, time:0)")));
  EXPECT_TRUE(log.Contains(
      "TRV", Collector("Comparing Activities (inst:6, act:0, wnd:0, off:0, delim:0, time:0)")));
}

TEST_F(CollectorTest, CaptureBuffersHandOutHeaderAndWholeReports) {
  StartIdentified();
  // The temporary payload lives until the end of the statement, by which time Token has built its
  // own vector. 56 is the payload's size without the token header.
  const auto r1 = FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, 0xA1).data(), 56);
  const auto r2 = FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, 0xB2).data(), 56);
  ASSERT_TRUE(shim->Send(shim->Frame(r1)));
  ASSERT_TRUE(shim->Send(shim->Frame(r2)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242", 2));

  TRV::DvxScopeBufferData first;
  // The collector took its clock offset at another moment than this one, so the two are compared
  // with a tolerance.
  const CaptureHeader now = DVXShimConnection::MakeCaptureHeader(0, 0);
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &first));
  ASSERT_EQ(first.size, sizeof(CaptureHeader) + r1.size() + r2.size());
  EXPECT_TRUE(first.lock.owns_lock());
  const auto header = TStreamLoad<CaptureHeader>(first.data);
  EXPECT_EQ(header.pid, kPid);
  EXPECT_EQ(header.marker, 0u);  // a GL ES shim's stream
  EXPECT_NEAR(static_cast<double>(header.clockOffset), static_cast<double>(now.clockOffset), 1e6);
  // The 16-byte capture header is followed by the tokens with their own headers, in order of
  // arrival and without the frame headers around them.
  EXPECT_EQ(Bytes(first.data + 16, first.size - 16), Concat({r1, r2}));
  EXPECT_TRUE(log.Contains("TRV", Collector("[pid:4242] Moving captureBufferState from EMPTY (0) to FILLING (1).")));
  // Copied while the lock is still held; the comparison below then shows that a scrape with
  // nothing new leaves the handed-out bytes alone.
  const std::vector<uint8_t> handedOut = Bytes(first.data, first.size);
  first.lock.unlock();

  // Nothing new: false, and the last hand-out stays as it was.
  TRV::DvxScopeBufferData second;
  EXPECT_FALSE(collector->ScrapeThenFlushCaptureBuffer(kPid, &second));
  EXPECT_EQ(second.data, nullptr);
  EXPECT_EQ(second.size, 0u);
  EXPECT_EQ(Bytes(first.data, handedOut.size()), handedOut);

  // The next report starts a fresh header; a scrape without output just empties the buffer.
  ASSERT_TRUE(shim->Send(shim->Frame(r1)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242", 3));
  TRV::DvxScopeBufferData third;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &third));
  ASSERT_EQ(third.size, sizeof(CaptureHeader) + r1.size());
  EXPECT_EQ(TStreamLoad<CaptureHeader>(third.data).pid, kPid);
  third.lock.unlock();
  ASSERT_TRUE(shim->Send(shim->Frame(r2)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242", 4));
  // With a null output the result alone tells whether there was data: true for the pending report,
  // then false because the first call emptied the buffer.
  EXPECT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, nullptr));
  EXPECT_FALSE(collector->ScrapeThenFlushCaptureBuffer(kPid, nullptr));

  // Unknown processes: nothing to hand out, which is not a failure of the scrape.
  EXPECT_TRUE(collector->ScrapeThenFlushCaptureBuffer(999, nullptr));
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  // The two calls differ for an unknown pid: this one returns false, so it can also be used to ask
  // whether a record still exists.
  EXPECT_FALSE(collector->ScrapeThenFlushVulkanAPITraceData(999, submits));
}

TEST_F(CollectorTest, CaptureEndConfirmationSwitchesCountersOffAndReportsTheEnd) {
  StartIdentified();
  // No BeginCapture comes first, so the confirmation alone must make the collector send the two
  // counter tokens.
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED, 3, nullptr, 0));
  ASSERT_TRUE(delegate.WaitFor("finished 4242"));
  EXPECT_TRUE(log.Contains("TRV", Collector("[pid:4242] Received a trace end confirmation for instance 3.")));
  ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 2, 5s));
  const auto counters = shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER);
  TSTREAMGpuScopeCounterPayload off{};
  EXPECT_EQ(counters[0].payload, Bytes(off));
  off.group = 27;
  EXPECT_EQ(counters[1].payload, Bytes(off));
}

TEST_F(CollectorTest, APeerThatNeverIdentifiesIsDroppedAfterASecondAndRetried) {
  Start();
  // The second connection proves two things: the silent one was given up, and a new attempt
  // followed. The 5 s leave room for the one-second wait.
  ASSERT_TRUE(shim->WaitForClients(2, 5s));
  EXPECT_TRUE(log.Contains(
      "TRV", Collector("The process failed to respond to our connection request. Terminating the connection."),
      ANDROID_LOG_WARN));
  EXPECT_EQ(delegate.Lines(), std::vector<std::string>{});  // never connected, so never disconnected
  DestroyWithin(2s);
}

TEST(CollectorWithoutPeer, KeepsRetryingUntilAServerAppearsAndStopsPromptly) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  // In this process, and without a shim port: the server that appears is the layer's.
  auto collector = std::make_unique<DVXShimConnection>(nullptr, nullptr, DVXShimConnection::Target{pid, 0});
  EXPECT_TRUE(collector->running.load());
  std::this_thread::sleep_for(300ms);  // several refused attempts
  auto layer = FakeShim::Unix("trvServer" + std::to_string(pid));
  // A layer's address leaves out the last character of its name, so pids that differ only there
  // share it. With the address taken, the test cannot stand in for the layer and is skipped.
  if (!layer) GTEST_SKIP() << "another process holds this process's layer address";
  EXPECT_TRUE(layer->WaitForClients(1, 5s));
  ASSERT_TRUE(layer->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
  ASSERT_TRUE(layer->SendProcess(pid, "p", "d"));  // reaches the default delegate harmlessly
  const auto start = std::chrono::steady_clock::now();
  collector.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A peer that names another process than the one asked for is closed, and the collector goes on
// trying until the process it serves answers.
TEST_F(CollectorTest, APeerOfAnotherProcessIsClosedAndTheAttemptsGoOn) {
  Start();
  ASSERT_TRUE(shim->SendProcess(99999, "impostor", "d"));
  ASSERT_TRUE(shim->WaitForClientClosed(5s));
  EXPECT_TRUE(log.Contains(
      "TRV", Collector("[pid:99999] Process 'impostor' is not process 4242, which this collector serves. Closing the connection."),
      ANDROID_LOG_WARN));
  ASSERT_TRUE(shim->WaitForClients(2, 5s));
  // These are totals: the first client and request belong to the refused peer, the second ones to
  // the new attempt, which gets the right identity.
  ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 2, 5s));
  ASSERT_TRUE(shim->SendProcess(kPid, "com.example.game", "Corvane (TM) 640"));
  ASSERT_TRUE(delegate.WaitFor(kConnected));
  // The refused peer was never reported, so neither is its end; nor did it count as a silent peer.
  EXPECT_EQ(delegate.Lines(), std::vector<std::string>{kConnected});
  EXPECT_EQ(log.CountContaining("failed to respond to our connection request"), 0u);
  TRV::DvxScopeBufferData out;
  EXPECT_TRUE(collector->ScrapeThenFlushCaptureBuffer(99999, &out)) << "no connection is known by that pid";
  EXPECT_EQ(out.data, nullptr);
  DestroyWithin(2s);
}

// A lost peer's receive thread is joined as it ends, with no retrieval and no shutdown (the profiler core
// of a traced process has neither at its end), while the record keeps what was not handed out yet.
TEST_F(CollectorTest, ALostPeersThreadIsJoinedAtOnceWhileItsRecordWaitsForTheRetrieval) {
  StartIdentified();
  // Counted once the connection thread has finished the handshake with it.
  ASSERT_TRUE(lumagrid::testing::Eventually([&] { return collector->ThreadsNotJoined() == 1; }, 5s));
  const auto report =
      FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, 0xC3).data(), 56);
  ASSERT_TRUE(shim->Send(shim->Frame(report)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242"));
  shim->CloseClient();
  ASSERT_TRUE(delegate.WaitFor("disconnected 4242"));
  // Polled, because the join is not announced: the disconnect line can be recorded before the
  // thread has ended.
  EXPECT_TRUE(lumagrid::testing::Eventually([&] { return collector->ThreadsNotJoined() == 0; }, 5s));
  TRV::DvxScopeBufferData data;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &data));
  EXPECT_EQ(Bytes(data.data + sizeof(CaptureHeader), data.size - sizeof(CaptureHeader)), report);
}

// Once a peer is ready the connection thread no longer reclaims records: a finished connection is
// reclaimed when a retrieval ends; bytes already handed out do not keep it, bytes not yet handed out do.
TEST_F(CollectorTest, AFinishedConnectionIsReclaimedOnceNothingIsLeftToHandOut) {
  StartIdentified();
  const auto r1 = FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, 0xA1).data(), 56);
  const auto r2 = FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, 0xB2).data(), 56);
  ASSERT_TRUE(shim->Send(shim->Frame(r1)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242"));
  {
    // The scope limits the hold on the buffer: first's lock is released at its end, so no hand-out
    // is pending when the second report arrives.
    TRV::DvxScopeBufferData first;
    ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &first));
  }
  ASSERT_TRUE(shim->Send(shim->Frame(r2)));
  ASSERT_TRUE(delegate.WaitFor("buffer 4242", 2));
  shim->CloseClient();
  ASSERT_TRUE(delegate.WaitFor("disconnected 4242"));
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  // Asks whether the pid still has a record. This call returns true for a known process even
  // without submits, and it leaves the capture buffer unread, so the probe does not disturb what
  // the test measures.
  const auto known = [&] { return collector->ScrapeThenFlushVulkanAPITraceData(kPid, submits); };

  collector->ReapFinishedConnections();
  EXPECT_TRUE(known()) << "the second report was not handed out yet";
  TRV::DvxScopeBufferData second;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &second));
  EXPECT_EQ(Bytes(second.data + sizeof(CaptureHeader), second.size - sizeof(CaptureHeader)), r2);
  // second still holds its lock, so its bytes may still be read and the record must stay, although
  // nothing is left to fetch.
  collector->ReapFinishedConnections();
  EXPECT_TRUE(known()) << "reclaimed while its buffer was handed out";
  second.lock.unlock();
  // With the lock released nothing is left to keep the record, so the reclaim is repeated until
  // the pid is unknown.
  EXPECT_TRUE(lumagrid::testing::Eventually([&] {
    collector->ReapFinishedConnections();
    return !known();
  }));
  DestroyWithin(2s);
}

// ---- Hostile streams ------------------------------------------------------------------------------

struct HostileCase {
  const char* name;
  // When set, the peer has identified itself before the script runs, so a failure is logged under
  // pid 4242; otherwise it is logged under pid 0.
  bool identifyFirst;
  // What the peer sends; it closes afterwards when `close` is set.
  std::vector<uint8_t> (*script)(FakeShim&);
  bool close;
  const char* logLine;  // expected collector line, or null
  const char* delegateLine;  // expected exactly once, or null
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The length is stated apart from the body, so that a frame can announce more bytes than it
// carries.
std::vector<uint8_t> RawFrame(uint32_t magic, uint32_t length, const std::vector<uint8_t>& body) {
  const TSTREAMBufferHeader h{magic, 0, length};
  return Concat({Bytes(h), body});
}

// The identity matches kConnected. The value-initialized payload supplies zeros behind both
// strings.
std::vector<uint8_t> ProcessToken() {
  TSTREAMShimProcessPayload p{};
  p.processId = kPid;
  std::strcpy(p.processName, "com.example.game");
  std::strcpy(p.detail, "Corvane (TM) 640");
  return FakeShim::Token(TSTREAM_SHIM_INFO_PROCESS, 0, p);
}

// The table mixes three outcomes. Broken framing or a close inside a frame ends the connection,
// which the delegate hears about only for an identified peer. Tokens split over frames or packed
// into one are still read as one stream. Short or repeated tokens are tolerated, and the
// connection carries on.
const HostileCase kHostile[] = {
    {"CloseBeforeFirstFrame", false, [](FakeShim&) { return std::vector<uint8_t>{}; }, true,
     "[pid:0] Invalid buffer received. Terminating the process connection.", nullptr},
    {"BadMagic", false, [](FakeShim&) { return RawFrame(0x12345678, 12, ProcessToken()); }, false,
     "[pid:0] Invalid buffer received. Terminating the process connection.", nullptr},
    {"FrameLengthAllOnes", true, [](FakeShim&) { return RawFrame(TSTREAM_BUFFER_MAGIC, 0xFFFFFFFFu, {}); }, false,
     "[pid:4242] Invalid buffer received. Terminating the process connection.", "disconnected 4242"},
    {"TokenSizeWrapsU32", true,
     [](FakeShim& s) {
       // 0xFFFFFFF4 plus the 12 bytes of the token header is 2^32, which a 32-bit sum turns into
       // 0. The size must be refused in spite of that.
       return s.Frame(Bytes(TSTREAMHeader{TSTREAM_SHIM_INFO_CAPABILITIES, 0xFFFFFFF4u, 0}));
     },
     false, "[pid:4242] Invalid buffer received. Terminating the process connection.", "disconnected 4242"},
    {"CloseInsideAFrameBody", true,
     [](FakeShim&) { return RawFrame(TSTREAM_BUFFER_MAGIC, 100, std::vector<uint8_t>(10, 0)); }, true,
     "[pid:4242] Error getting TSTREAMBuffer data. Terminating the process connection.", "disconnected 4242"},
    {"TokenSplitAcrossFrames", false,
     [](FakeShim& s) {
       // The first frame ends 100 bytes into the token, so the collector has to keep that part and
       // join it with the next frame. FrameDecoder, in contrast, takes one whole token per frame.
       const auto t = ProcessToken();
       const std::vector<uint8_t> a(t.begin(), t.begin() + 100), b(t.begin() + 100, t.end());
       return Concat({s.Frame(a), s.Frame(b)});
     },
     false, "[pid:4242] Completed a connection to process 'com.example.game'", kConnected},
    {"TwoTokensInOneFrame", false,
     [](FakeShim& s) {
       // Decimal 151126036, as the expected delegate line shows it.
       const uint32_t updatable = 0x09020014u;
       return s.Frame(Concat({ProcessToken(), FakeShim::Token(TSTREAM_SHIM_INFO_CAPABILITIES, 0, updatable)}));
     },
     false, "[pid:4242] Connected to an updatable driver shim.", "capability 4242 151126036"},
    {"SecondIdentificationIgnored", true,
     [](FakeShim& s) {
       // Acting on this token would show up as "connected 1 impostor"; the capability sent behind
       // it proves that the connection carried on.
       TSTREAMShimProcessPayload other{};
       other.processId = 1;
       std::strcpy(other.processName, "impostor");
       return Concat({s.Frame(FakeShim::Token(TSTREAM_SHIM_INFO_PROCESS, 0, other)),
                      s.Frame(FakeShim::Token(TSTREAM_SHIM_INFO_CAPABILITIES, 0, uint32_t{5}))});
     },
     false, nullptr, "capability 4242 5"},
    {"ShortTokensReadAsZero", true,
     [](FakeShim& s) {
       // Missing bytes read as zero: the activity report has 4 bytes, the frame rate none, and the
       // context token stops at 2570. The frame-rate line with key 0 and rate 0 shows it.
       return Concat(
           {s.Frame(FakeShim::Token(TSTREAM_CTX_INFO_ACTIVITY_REPORT, 1, uint32_t{56})),
            s.Frame(FakeShim::Token(TSTREAM_EGL_TXPROFILER_FRAME_RATE, 0, nullptr, 0)),
            s.Frame(FakeShim::Token(TSTREAM_CTX_INFO_CONTEXT, 1, std::vector<uint8_t>(2570, 1).data(), 2570))});
     },
     false, nullptr, "fps 4242 0 0.000000"},
};

class HostilePeer : public CollectorTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePeer, IsHandledAndTheCollectorStillShutsDownPromptly) {
  const HostileCase& c = GetParam();
  if (c.identifyFirst) {
    StartIdentified();
  } else {
    Start();
  }
  // A case that closes may send nothing at all, so the result of Send counts only where the peer
  // stays connected.
  ASSERT_TRUE(shim->Send(c.script(*shim)) || c.close);
  if (c.close) shim->CloseClient();
  // Every expected line is logged before the event waited for here.
  if (c.delegateLine != nullptr) {
    ASSERT_TRUE(delegate.WaitFor(c.delegateLine));
    EXPECT_EQ(delegate.Count(c.delegateLine), 1u);
  } else if (c.close) {
    ASSERT_TRUE(shim->WaitForClients(2, 5s));  // the collector gave up on it and tried again
  } else {
    // Here the peer keeps its end open and the delegate has nothing to report, so the close must
    // come from the collector.
    ASSERT_TRUE(shim->WaitForClientClosed(5s));
  }
  if (c.logLine != nullptr) {
    EXPECT_TRUE(log.Contains("TRV", Collector(c.logLine)));
  }
  // Matters for SecondIdentificationIgnored; the other scripts never send that name.
  EXPECT_EQ(delegate.Count("connected 1 impostor | "), 0u);
  DestroyWithin(2s);
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePeer, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(CollectorTest, QueueSubmitRecordsAreBoundedByTheirPayload) {
  StartIdentified();
  // The first record claims 2^30 command buffers and carries none, the second claims 3 and carries
  // two, the third claims 2 and carries both. Only a record whose handles lie wholly inside the
  // payload may become a packet.
  const auto huge = QueueSubmitPayload(1, 0xD0, 0xE0, 1u << 30, {});
  const auto shortOne = QueueSubmitPayload(2, 0xD0, 0xE0, 3, {0x1, 0x2});
  const auto good = QueueSubmitPayload(3, 0xD0, 0xE0, 2, {0xC1, 0xC2});
  for (const auto* p : {&huge, &shortOne, &good}) {
    ASSERT_TRUE(shim->SendToken(0x0B050013u, kPid, p->data(), static_cast<uint32_t>(p->size())));
  }
  Sync();
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  ASSERT_TRUE(collector->ScrapeThenFlushVulkanAPITraceData(kPid, submits));
  ASSERT_EQ(submits.size(), 1u);
  // The three records share 0xD0, so a packet from huge or shortOne would be counted here.
  ASSERT_EQ(submits[0xD0].size(), 1u);
  const auto& packet = submits[0xD0][0];
  EXPECT_EQ(packet.submissionID, 3u);
  EXPECT_EQ(packet.threadID, 555u);
  EXPECT_EQ(packet.startTime, 1000u);
  EXPECT_EQ(packet.endTime, 2000u);
  EXPECT_EQ(packet.queue, 0xE0u);
  EXPECT_EQ(packet.apiName, "vkQueueSubmit");
  EXPECT_EQ(packet.commandBuffers, (std::vector<uint64_t>{0xC1, 0xC2}));
  submits.clear();
  // The first retrieval emptied the list; the result stays true because the process is known.
  ASSERT_TRUE(collector->ScrapeThenFlushVulkanAPITraceData(kPid, submits));
  EXPECT_TRUE(submits.empty());
  DestroyWithin(2s);
}

TEST_F(CollectorTest, SnapshotPathsFromThePeerAreReportedButNeverDeleted) {
  char path[] = "/tmp/lumagrid_snapshotXXXXXX";
  // A real file must exist, or the access check at the end would prove nothing.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  StartIdentified();
  std::vector<uint8_t> payload(4, 0);
  payload.insert(payload.end(), path, path + std::strlen(path) + 1);
  // No snapshot was begun, which is why both files are logged as unexpected; the delegate still
  // gets its snapshot line, which the test waits for before it looks at the log.
  ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_TXPROFILER_SNAPSHOT_FILE, 0, payload.data(), payload.size()));
  // No NUL inside the payload: the path stops at its end.
  std::vector<uint8_t> unterminated(4, 0);
  unterminated.insert(unterminated.end(), path, path + std::strlen(path));
  ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_TXPROFILER_SCREENSHOT_FILE, 0, unterminated.data(), unterminated.size()));
  ASSERT_TRUE(delegate.WaitFor("snapshot 4242"));
  EXPECT_TRUE(log.Contains("TRV", Collector("Unexpected snapshot capture received. Was snapshot cancelled?"),
                           ANDROID_LOG_ERROR));
  EXPECT_TRUE(log.Contains("TRV", Collector("Unexpected snapshot screenshot received. Was snapshot cancelled?")));
  EXPECT_EQ(access(path, F_OK), 0) << "the collector removed a file named by its peer";
  unlink(path);
}

}  // namespace
}  // namespace lumagrid::collector_test
