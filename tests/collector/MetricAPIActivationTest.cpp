// The metric service switching counters at a process through a real collector: the tokens a scripted
// peer receives as metrics are activated and deactivated, and the realtime reports it sends back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "collector/DVXShimConnection.h"
#include "collector/MetricAPI.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "profiler/DvxShimConnectionTracker.h"
#include "testing/fake_shim/FakeShim.h"
#include "tests/collector/CollectorTestSupport.h"
#include "tests/collector/ScriptedMetricLibrary.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::testing::FakeShim;
using TRV::GPUGLMetric;
using TRV::MetricAPI;

// Toggles metrics on a service wired to a collector, with a fake shim playing the remote process
// over TCP, and checks both directions: the tokens the peer receives and the values the service
// stores when the peer reports. Calls go from service to collector to shim; reports come back
// along the same route. The scripted library depends on the global gScript, which each setup
// points at a live script before it builds a service. Traffic is asynchronous, so the tests wait
// for a token, a delegate line or a later marker before they check anything.
constexpr uint32_t kPid = 4242;
constexpr uint32_t kRealtime = 1, kGpuScope = 2, kTraceHW = 3;

class MetricAPIActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gScript = &script;
    shim = FakeShim::Tcp(0);
    ASSERT_NE(shim, nullptr);
    service = std::make_unique<MetricAPI>(library);
    collector = std::make_unique<TRV::DVXShimConnection>(&delegate, service.get(),
                                                         TRV::DVXShimConnection::Target{kPid, shim->Port()});
    service->Initialize(collector.get());
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
    ASSERT_TRUE(shim->SendProcess(kPid, "com.example.game", "Corvane (TM) 640"));
    ASSERT_TRUE(delegate.WaitFor("connected 4242 com.example.game | Corvane (TM) 640"));
  }
  void TearDown() override {
    collector.reset();  // its threads report to the service
    service.reset();
    gScript = nullptr;
  }
  GPUGLMetric* Entry(uint32_t type, const char* name) {
    std::vector<GPUGLMetric*> out;
    if (service->GetGPUMetricByName(MetricAPI::kAnyProcess, 0, type, name) == nullptr) {
      service->GenerateGPUMetricsList(MetricAPI::kAnyProcess, 0, type, out);
    }
    GPUGLMetric* m = service->GetGPUMetricByName(MetricAPI::kAnyProcess, 0, type, name);
    EXPECT_NE(m, nullptr) << name;
    return m;
  }
  // Every token the peer received after the identification request, once `count` have arrived.
  std::vector<FakeShim::ReceivedToken> Sent(size_t count) {
    EXPECT_TRUE(shim->WaitForCount(count + 1, 5s));
    auto all = shim->Received();
    all.erase(all.begin());
    return all;
  }

  LibraryScript script;
  TRV::MetricLibrary library = ScriptedLibrary();
  // Declared before the collector, which holds a raw pointer to it, so it outlives the collector.
  RecordingDelegate delegate;
  std::unique_ptr<FakeShim> shim;
  std::unique_ptr<MetricAPI> service;
  std::unique_ptr<TRV::DVXShimConnection> collector;
};

// (enable, group, countable) of a counter token, whichever kind it is.
struct Switch {
  uint32_t enable, group, countable;
  bool operator==(const Switch& o) const {
    return enable == o.enable && group == o.group && countable == o.countable;
  }
};
// GoogleTest finds this by argument lookup when a comparison fails; switching on countable 2 of
// group 5 prints as {1, 5/2}.
void PrintTo(const Switch& s, std::ostream* os) { *os << "{" << s.enable << ", " << s.group << "/" << s.countable << "}"; }

TEST_F(MetricAPIActivationTest, SharedCountersAreSwitchedOnOnceAndOffWithTheirLastMetric) {
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t id;
    uint32_t kind;  // counter kind of a hardware-counter token; 0 for the GPU-scope token
  };
  const Case cases[] = {
      {"GPU scope", kGpuScope, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 0},
      {"hardware trace", kTraceHW, TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE, TSTREAM_COUNTER_KIND_TRACE},
  };
  // Tokens already checked in earlier passes. The shim keeps everything it received, so the first
  // case reads indices 0 to 3 and the second 4 to 7.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "Clocks" needs 0/1; "Busy Cycles" needs 0/1 and 5/2.
    GPUGLMetric* clocks = Entry(c.type, "Clocks");
    GPUGLMetric* busy = Entry(c.type, "Busy Cycles");
    ASSERT_TRUE(clocks && busy);
    EXPECT_TRUE(service->SetMetricActive(kPid, c.type, clocks, true));
    EXPECT_TRUE(service->SetMetricActive(kPid, c.type, busy, true));
    EXPECT_FALSE(service->SetMetricActive(kPid, c.type, busy, true));  // already active: nothing more
    EXPECT_TRUE(service->SetMetricActive(kPid, c.type, clocks, false));
    EXPECT_FALSE(service->SetMetricActive(kPid, c.type, clocks, false));
    const auto counts = service->CounterData(c.type).counterRefCounts.at(kPid);
    // Both metrics held 0/1, so its count reached 2; with "Clocks" off, "Busy Cycles" is the one
    // holder left.
    EXPECT_EQ(counts.at(TRV::CounterKey{0, 1}), 1u);
    EXPECT_EQ(counts.at(TRV::CounterKey{5, 2}), 1u);
    EXPECT_TRUE(service->SetMetricActive(kPid, c.type, busy, false));
    EXPECT_TRUE(service->GetMetricsActive(kPid, c.type).empty());

    // Four tokens for four successful calls, but not one each. "Clocks" on sends 0/1; "Busy
    // Cycles" on sends just 5/2, as 0/1 is already counted. "Clocks" off sends nothing because 0/1
    // drops from 2 to 1. "Busy Cycles" off takes both counts to zero and sends two switch-offs.
    const std::vector<Switch> expected = {{1, 0, 1}, {1, 5, 2}, {0, 0, 1}, {0, 5, 2}};
    const auto sent = Sent(before + expected.size());
    ASSERT_EQ(sent.size(), before + expected.size());
    std::vector<Switch> got;
    for (size_t i = before; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].header.id, c.id);
      EXPECT_EQ(sent[i].header.instance, 1u);
      if (c.kind == 0) {
        TSTREAMGpuScopeCounterPayload p{};
        // The size is asserted before the copy, so a short payload stops the test instead of being
        // read past its end.
        ASSERT_EQ(sent[i].payload.size(), sizeof(p));
        std::memcpy(&p, sent[i].payload.data(), sizeof(p));
        got.push_back({p.enable, p.group, p.countable});
      } else {
        TSTREAMHwCounterEnablePayload p{};
        ASSERT_EQ(sent[i].payload.size(), sizeof(p));
        std::memcpy(&p, sent[i].payload.data(), sizeof(p));
        EXPECT_EQ(p.counterKind, c.kind);
        got.push_back({p.enable, p.group, p.countable});
      }
    }
    EXPECT_EQ(got, expected);
    before = sent.size();
  }
  // Neither process-wide switch belongs to these capture types, and another process got nothing.
  EXPECT_TRUE(shim->ReceivedWithId(TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START).empty());
  EXPECT_TRUE(shim->ReceivedWithId(TSTREAM_EGL_TXPROFILER_FRAME_RATE).empty());
  // The wildcard process works for listing and lookup but cannot be activated; a null metric is
  // refused as well.
  EXPECT_FALSE(service->SetMetricActive(MetricAPI::kAnyProcess, kGpuScope, Entry(kGpuScope, "Clocks"), true));
  EXPECT_FALSE(service->SetMetricActive(kPid, kGpuScope, nullptr, true));
}

TEST_F(MetricAPIActivationTest, RealtimeMetricsDrivePeriodicMetricsAndTheFrameRateReport) {
  GPUGLMetric* clocks = Entry(kRealtime, "Clocks / Second");
  GPUGLMetric* fps = Entry(kRealtime, "FPS");
  ASSERT_TRUE(clocks && fps);
  const uint32_t periodicStart = TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_START;
  const uint32_t periodicStop = TSTREAM_TGC_TXPROFILER_PERIODIC_METRICS_STOP;
  const uint32_t counter = TSTREAM_TGC_TXPROFILER_HW_COUNTER_ENABLE;
  const uint32_t frameRate = TSTREAM_EGL_TXPROFILER_FRAME_RATE;
  // Expected payloads are compared byte for byte, so every field has to match, not just the enable
  // flag.
  const auto hw = [](uint32_t enable) {
    return Bytes(TSTREAMHwCounterEnablePayload{24, 1, TSTREAM_COUNTER_KIND_REALTIME, enable, 0, 1});
  };
  const auto rate = [](uint32_t enable) { return Bytes(TSTREAMFrameRateEnablePayload{0, enable}); };
  struct Step {
    const char* what;
    GPUGLMetric* metric;
    bool active;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tokens;
  };
  // Each step builds on the state left by the one before, so they cannot be reordered. The first
  // active metric also starts periodic metrics, and removing FPS does not stop them while "Clocks
  // / Second" remains. Removing the last metric sends the frame rate switch-off again, although
  // the previous step already sent it. The running total goes 2, 3, 4, 7.
  const Step steps[] = {
      {"first metric", clocks, true, {{counter, hw(1)}, {periodicStart, Bytes(TSTREAMPeriodicMetricsStartPayload{0, 50, {0, 0}})}}},
      {"frame rate", fps, true, {{frameRate, rate(1)}}},
      {"frame rate off, a metric left", fps, false, {{frameRate, rate(0)}}},
      {"last metric", clocks, false, {{counter, hw(0)}, {periodicStop, {}}, {frameRate, rate(0)}}},
  };
  size_t total = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_TRUE(service->SetMetricActive(kPid, kRealtime, s.metric, s.active));
    const auto sent = Sent(total + s.tokens.size());
    ASSERT_EQ(sent.size(), total + s.tokens.size());
    for (size_t i = 0; i < s.tokens.size(); ++i) {
      EXPECT_EQ(sent[total + i].header.id, s.tokens[i].first) << i;
      EXPECT_EQ(sent[total + i].payload, s.tokens[i].second) << i;
    }
    total = sent.size();
  }
}

TEST_F(MetricAPIActivationTest, PeerReportsReachTheServiceAsTheCollectorsMetricDelegate) {
  std::vector<GPUGLMetric*> out;
  // Listed for this process and context 9, the key both reports below carry; the values are later
  // looked up under the same pair.
  service->GenerateGPUMetricsList(kPid, 9, kRealtime, out);
  GPUGLMetric* fps = service->GetGPUMetricByName(kPid, 9, kRealtime, "FPS");
  ASSERT_NE(fps, nullptr);
  ASSERT_TRUE(service->SetMetricActive(kPid, kRealtime, fps, true));

  TSTREAMFrameRateReportPayload report{};
  report.size = sizeof(report);
  report.framesPerSecond = 40.0f;
  report.key = 9;
  ASSERT_TRUE(shim->SendToken(TSTREAM_EGL_TXPROFILER_FRAME_RATE, 1, report));
  TSTREAMKeyedCounterValuePayload value{};
  value.counter.counterKind = TSTREAM_COUNTER_KIND_REALTIME;
  value.counter.timestamp = 1500000;
  value.counter.group = 0;
  value.counter.countable = 1;
  value.counter.valueType = TSTREAM_VALUE_UINT32;
  const uint32_t reading = 77;
  // The value field is filled with the raw bytes of a 32-bit integer, matching the value type set
  // above; the service stores it as the double 77.0.
  std::memcpy(&value.counter.value, &reading, sizeof(reading));
  value.key = 9;
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_KEYED_COUNTER_VALUE, 0, value));
  // Tokens are handled in order: once this capability is seen, both reports were.
  ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_INFO_CAPABILITIES, 0, uint32_t{7}));
  ASSERT_TRUE(delegate.WaitFor("capability 4242 7"));

  const auto data = service->CounterData(kRealtime);
  EXPECT_EQ(data.metricValues.at(kPid).at(9).at(fps).value, 40.0);
  const auto& counter = data.counterValues.at(kPid).at(9).at(TRV::CounterKey{0, 1});
  EXPECT_EQ(counter.countable.value, 77.0);
  // The timestamp 1500000 is in microseconds and is stored as seconds.
  EXPECT_EQ(counter.time, 1.5);
}

// The process tracker owns the service and its collector: the collector's realtime reports reach the
// service, and the service switches counters through that collector.
TEST(MetricAPITracker, TrackersCollectorReportsToItsMetricService) {
  LibraryScript script;
  gScript = &script;
  const TRV::MetricLibrary library = ScriptedLibrary();
  auto shim = FakeShim::Tcp(0);
  ASSERT_NE(shim, nullptr);
  // The tracker's collector is the in-process one: it serves this process, found behind our port.
  const uint32_t pid = static_cast<uint32_t>(getpid());
  TRV::DVXShimConnection::SetInProcessTcpPort(shim->Port());
  {
    auto owned = std::make_unique<MetricAPI>(library);
    MetricAPI* service = owned.get();
    TProfiler::DvxShimConnectionTracker tracker(std::move(owned));
    EXPECT_EQ(tracker.metricService->GetRenderer(), "Corvane (TM) 640");
    // Tokens are handled in order: once a GPU-scope report has reached the tracker, so has all before it.
    std::mutex mutex;
    std::condition_variable cv;
    int reports = 0;
    tracker.SetScopeDataCallback([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++reports;
      cv.notify_all();
    });
    const auto sync = [&](int n) {
      if (!shim->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 0, ReportPayload(1, 4, 0).data(),
                           static_cast<uint32_t>(ReportPayload(1, 4, 0).size()))) {
        return false;
      }
      std::unique_lock<std::mutex> lock(mutex);
      return cv.wait_for(lock, 5s, [&] { return reports >= n; });
    };
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
    ASSERT_TRUE(shim->SendProcess(pid, "com.example.game", "Corvane (TM) 640"));
    ASSERT_TRUE(sync(1));

    std::vector<GPUGLMetric*> out;
    service->GenerateGPUMetricsList(pid, 3, kRealtime, out);
    GPUGLMetric* fps = service->GetGPUMetricByName(pid, 3, kRealtime, "FPS");
    ASSERT_NE(fps, nullptr);
    ASSERT_TRUE(tracker.metricService->SetMetricActive(pid, kRealtime, fps, true));
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_EGL_TXPROFILER_FRAME_RATE, 1, 5s));

    TSTREAMFrameRateReportPayload report{};
    report.size = sizeof(report);
    report.framesPerSecond = 25.0f;
    report.key = 3;
    ASSERT_TRUE(shim->SendToken(TSTREAM_EGL_TXPROFILER_FRAME_RATE, 1, report));
    ASSERT_TRUE(sync(2));
    EXPECT_EQ(service->CounterData(kRealtime).metricValues.at(pid).at(3).at(fps).value, 25.0);
    tracker.SetScopeDataCallback(nullptr);
  }
  gScript = nullptr;
}

}  // namespace
}  // namespace lumagrid::collector_test
