// The process tracker as the collector's delegate: process table, selection, data and finish
// bookkeeping, and the two retrievals (the collector here has no peer, so buffers are empty).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "collector/TraceData.h"
#include "profiler/DvxShimConnectionTracker.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/TProfilerLogSink.h"
#include "tests/profiler/ProfilerTestSupport.h"

namespace lumagrid::profiler_test {
namespace {

using TProfiler::DvxShimConnectionTracker;
using TProfiler::ProcessInfo;

// Each test gets its own tracker. The list getters hand out a pointer and a count, which the
// helpers copy into a vector at once, so that no test depends on how long the tracker keeps the
// array.
class Tracker : public ::testing::Test {
 protected:
  void SetUp() override { TProfiler::ConfigureLogger(ClientLog::Config()); }
  std::vector<int32_t> Available() {
    int32_t* pids = nullptr;
    size_t count = 0;
    EXPECT_EQ(tracker.GetAvailableProcesses(&pids, &count), tpResultSuccess);
    // An empty process table comes back as a null pointer, turned into an empty vector here.
    return pids == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(pids, pids + count);
  }
  std::vector<int32_t> Selected() {
    int32_t* pids = nullptr;
    size_t count = 0;
    EXPECT_EQ(tracker.GetSelectedProcesses(&pids, &count), tpResultSuccess);
    return std::vector<int32_t>(pids, pids + count);
  }

  DvxShimConnectionTracker tracker;
};

TEST_F(Tracker, KeepsTheFirstReportOfAProcessAndSelectsNewcomersWhileAllAreSelected) {
  // Neither null nor zero to begin with, so the checks below prove that the call writes both
  // outputs even when no process is connected.
  int32_t* pids = reinterpret_cast<int32_t*>(1);
  size_t count = 5;
  EXPECT_EQ(tracker.GetAvailableProcesses(&pids, &count), tpResultSuccess);
  EXPECT_EQ(pids, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tracker.GetAvailableProcesses(nullptr, &count), tpResultInvalidArgument);

  tracker.OnApplicationConnected(10, "first", "");
  tracker.OnApplicationConnected(10, "second", "");
  std::shared_ptr<ProcessInfo> info;
  ASSERT_TRUE(tracker.IsProcessConnected(10, info));
  EXPECT_EQ(info->name, "first");
  EXPECT_FALSE(tracker.IsProcessConnected("second", info));
  EXPECT_TRUE(Selected().empty());

  // PID -1 means all processes: it selects 10, which is already connected, and also 11, which
  // connects afterwards.
  EXPECT_TRUE(tracker.SetProcessSelected(-1, true));
  tracker.OnApplicationConnected(11, "late", "");
  EXPECT_EQ(Available(), (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(Selected(), (std::vector<int32_t>{10, 11}));
  // Selecting all does not make an unknown PID valid, so 12 is still refused.
  EXPECT_FALSE(tracker.SetProcessSelected(12, true));

  tracker.OnApplicationDisconnected(10);
  EXPECT_FALSE(tracker.IsProcessConnected(10, info));
  // The failed lookup leaves `info` as it was, and the shared pointer keeps the removed record
  // alive.
  EXPECT_EQ(info->name, "first") << "a looked-up record outlives its table entry";
  EXPECT_EQ(Available(), (std::vector<int32_t>{11}));
}

// A wait for a process ends when one connects or the waiters are woken, and only then (a missed
// wake-up would hang the waits without a deadline).
TEST_F(Tracker, AnArrivalOrAWakeEndsTheWaitForAProcess) {
  const uint64_t seen = tracker.ProcessChanges();
  const auto past = std::chrono::steady_clock::now();
  EXPECT_FALSE(tracker.WaitForProcessChange(seen, &past));

  std::thread arrival([&] { tracker.OnApplicationConnected(20, "arrives", ""); });
  EXPECT_TRUE(tracker.WaitForProcessChange(seen, nullptr));
  arrival.join();
  std::shared_ptr<ProcessInfo> info;
  EXPECT_TRUE(tracker.IsProcessConnected(20, info));

  // A second report of a known process changes nothing; a wake does.
  const uint64_t known = tracker.ProcessChanges();
  tracker.OnApplicationConnected(20, "again", "");
  EXPECT_EQ(tracker.ProcessChanges(), known);
  std::thread wake([&] { tracker.WakeProcessWaiters(); });
  EXPECT_TRUE(tracker.WaitForProcessChange(known, nullptr));
  wake.join();
}

TEST_F(Tracker, ActivityReportsFollowTheDriversFrameDelimiterSupport) {
  // Three states, not a flag: 2 before any report, 1 after a report whose last argument is 0, and
  // 0 after one where it is 1. The latest report wins.
  EXPECT_EQ(tracker.frameDelimitersUnsupported.load(), 2u);
  tracker.OnActivityReport(10, 1, TRV::DvxClientActivityCounts{}, 0);
  EXPECT_EQ(tracker.frameDelimitersUnsupported.load(), 1u);
  tracker.OnActivityReport(10, 1, TRV::DvxClientActivityCounts{}, 1);
  EXPECT_EQ(tracker.frameDelimitersUnsupported.load(), 0u);
}

TEST_F(Tracker, FinalRetrievalWaitsOnlyForProcessesThatSentData) {
  TRV::TraceData data;
  // Never sent data: no wait, and its finish entries go.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tracker.GetFinalScopeTraceResults(20, data, 60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // An activity report with a report time counts as data; the finish report already came.
  TRV::DvxClientActivityCounts counts;
  counts.reportTime = 5;
  tracker.OnActivityReport(21, 1, counts, 1);
  tracker.OnGpuScopeAPICaptureFinished(21);
  EXPECT_TRUE(tracker.GetFinalScopeTraceResults(21, data, 60000));
  EXPECT_TRUE(data.contexts.empty());

  // The finish report never comes: the time-out is logged and the data processed all the same.
  tracker.OnGpuScopeAPIBufferReceived(22);
  EXPECT_TRUE(tracker.GetFinalScopeTraceResults(22, data, 20));
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning, "Timed out while waiting for final trace data from process ID 22."),
            1u);

  // A report arriving while the retrieval waits ends the wait.
  tracker.OnGpuScopeAPIBufferReceived(23);
  std::thread finisher([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tracker.OnGpuScopeAPICaptureFinished(23);
  });
  EXPECT_TRUE(tracker.GetFinalScopeTraceResults(23, data, 60000));
  finisher.join();
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning, "Timed out while waiting for final trace data from process ID 23."),
            0u);
  // How long the stop waited is logged, for a finish that came during the wait or before it.
  size_t came = 0;
  for (int ms = 0; ms < 60000; ++ms) {
    came += ClientLog::Get().Count(tpLogLevelInfo, "Final trace data from process ID 21 came after " +
                                                       std::to_string(ms) + " ms.");
  }
  EXPECT_EQ(came, 1u);
}

// A process whose connection goes while a retrieval waits for its finish report sends nothing more:
// the wait ends at once and what arrived is processed.
TEST_F(Tracker, LosingTheProcessEndsTheFinalWait) {
  TRV::TraceData data;
  tracker.OnGpuScopeAPIBufferReceived(24);
  {
    std::lock_guard<std::mutex> lock(tracker.finishMutex);
    tracker.PrepareFinishEntry(24);  // as the trace's start does
  }
  std::thread collector([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tracker.OnApplicationDisconnected(24);
  });
  const auto start = std::chrono::steady_clock::now();
  tracker.GetFinalScopeTraceResults(24, data, 60000);  // false only when the loss came first
  collector.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning, "Timed out while waiting for final trace data from process ID 24."),
            0u);
}

// One thread delivers buffers without pause while this one installs and removes the callback 200
// times. The callback runs on the delivering thread, hence the atomic counter.
TEST_F(Tracker, ScopeDataCallbackRunsOnEveryBufferAndCanBeReplacedMeanwhile) {
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::thread collector([&] {
    while (!stop.load()) tracker.OnGpuScopeAPIBufferReceived(30);
  });
  for (int i = 0; i < 200; ++i) {
    tracker.SetScopeDataCallback([&calls] { ++calls; });
    tracker.SetScopeDataCallback(nullptr);
  }
  // Installed once more because none of the short-lived callbacks above is certain to have run;
  // the loop below then waits until at least one call has been counted.
  tracker.SetScopeDataCallback([&calls] { ++calls; });
  while (calls.load() == 0) std::this_thread::yield();
  stop = true;
  collector.join();
  tracker.SetScopeDataCallback(nullptr);
  // Read after the join and the removal, so that only the next buffer could still change the
  // count. That buffer must be accepted without a callback and leave the count alone.
  const int seen = calls.load();
  tracker.OnGpuScopeAPIBufferReceived(30);
  EXPECT_EQ(calls.load(), seen);
}

TEST_F(Tracker, UnknownDrawcallMetricsAreReported) {
  EXPECT_FALSE(tracker.EnableDrawcallMetric(40, 7, true));
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Could not enable metric ID 7 for process 40."), 1u);
  EXPECT_TRUE(tracker.GetSupportedDrawcallMetrics().empty());
}

// The first preparation finds a mask of 0x3 and a driver that reported no support, so it logs the
// warning and drops the mask. The second finds no mask left and stays silent, which keeps the
// count at 1.
TEST(TProfilerAPIFrameDelimiters, AUserMaskTheDriverCannotHonourIsDroppedOnce) {
  TProfiler::TProfilerAPI api;
  ASSERT_EQ(api.Initialize(ClientLog::Config(), nullptr), tpResultSuccess);
  api.SetFrameDelimiters(0x3);
  api.Tracker()->OnActivityReport(10, 1, TRV::DvxClientActivityCounts{}, 0);
  TRV::TraceData data;
  data.contexts[1].contextID = 1;
  data.contexts[1].surfaces.resize(1);
  api.PrepareRenderingStagesResults(data, 10);
  api.PrepareRenderingStagesResults(data, 10);
  // Support reported later does not bring the dropped mask back.
  api.Tracker()->OnActivityReport(10, 1, TRV::DvxClientActivityCounts{}, 1);
  api.PrepareDrawcallResults(data, 10);
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning,
                                   "User defined frame delimiters are not supported by the GPU driver on this device."),
            1u);
  // Support is withdrawn again: had the mask survived the calls above, this preparation would warn
  // a second time and the count would be 2.
  api.Tracker()->OnActivityReport(10, 1, TRV::DvxClientActivityCounts{}, 0);
  api.PrepareRenderingStagesResults(data, 10);
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelWarning,
                                   "User defined frame delimiters are not supported by the GPU driver on this device."),
            1u);
}

// A metric service that knows two metrics, one of them not a trace metric, and records activations.
struct FakeMetric {
  uint32_t id;
  uint32_t captureMask;
  const char* name;
};
// Clocks, with captureMask 0, is the one that must not reach the drawcall metric list.
FakeMetric gTraceMetric{4097, 2, "Busy"}, gRealtimeMetric{16385, 0, "Clocks"};
// The result serves only as a handle. It points to a FakeMetric, so it must be cast back, as
// SetMetricActive and Describe do, before its fields are read.
TRV::GPUGLMetric* AsMetric(FakeMetric& m) { return reinterpret_cast<TRV::GPUGLMetric*>(&m); }

// The service does not own the log it appends to, so the vector must outlive it.
class FakeMetricService : public TProfiler::MetricService {
 public:
  explicit FakeMetricService(std::vector<std::string>* log) : activations(log) {}
  TRV::GPUGLMetric* GetGPUMetricByID(uint32_t id) override {
    // Clocks and unknown IDs give null. That is how ID 9 fails in the test below without an entry
    // in the activation log.
    return id == gTraceMetric.id ? AsMetric(gTraceMetric) : nullptr;
  }
  bool SetMetricActive(uint32_t pid, uint32_t type, TRV::GPUGLMetric* metric, bool active) override {
    // An entry holds PID, type, metric name and state, as in "50 2 Busy on".
    activations->push_back(std::to_string(pid) + " " + std::to_string(type) + " " +
                           reinterpret_cast<FakeMetric*>(metric)->name + (active ? " on" : " off"));
    return true;
  }
  std::vector<TRV::GPUGLMetric*> GetSupportedTraceGPUMetricsList() override {
    // Clocks comes first, so a list built without filtering would show it at index 0, where the
    // test expects Busy.
    return {AsMetric(gRealtimeMetric), AsMetric(gTraceMetric)};
  }
  TProfiler::MetricDescription Describe(const TRV::GPUGLMetric* metric) const override {
    const auto* m = reinterpret_cast<const FakeMetric*>(metric);
    TProfiler::MetricDescription d;
    d.id = m->id;
    d.captureMask = m->captureMask;
    d.name = m->name;
    return d;
  }
  std::vector<std::string>* activations;
};

TEST(TProfilerAPIMetrics, DrawcallTraceSwitchesItsMetricsInTheSelectedProcesses) {
  // Declared before the API object and therefore destroyed after it, since the service made by the
  // factory writes here through a plain pointer.
  std::vector<std::string> activations;
  TProfiler::TProfilerAPI api([&activations] { return std::make_unique<FakeMetricService>(&activations); });
  ASSERT_EQ(api.Initialize(ClientLog::Config(), nullptr), tpResultSuccess);

  // The metric list holds trace metrics only.
  EXPECT_TRUE(api.PopulateDrawcallMetrics());
  const tpDrawcallMetricProperties* list = nullptr;
  size_t count = 0;
  ASSERT_EQ(api.GetAvailableDrawcallMetrics(&list, &count), tpResultSuccess);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].id, 4097u);
  EXPECT_STREQ(list[0].name, "Busy");
  const tpDrawcallMetricProperties* entry = nullptr;
  ASSERT_EQ(api.GetDrawcallMetricProperties(4097, &entry), tpResultSuccess);
  // The same address, not just equal contents: the lookup points into the list handed out above.
  EXPECT_EQ(entry, &list[0]);
  EXPECT_EQ(api.GetDrawcallMetricProperties(16385, &entry), tpResultInvalidArgument);

  api.Tracker()->OnApplicationConnected(50, "app", "");
  ASSERT_EQ(api.SelectProcess(50, 0), tpResultSuccess);
  const uint32_t ids[] = {4097, 9};
  // One unknown ID does not fail the start: 4097 is switched on, while 9 only leaves an error in
  // the log.
  ASSERT_EQ(api.StartDrawcallTrace(ids, 2), tpResultSuccess);
  EXPECT_EQ(activations, (std::vector<std::string>{"50 2 Busy on"}));
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Could not enable metric ID 9 for process 50."), 1u);

  // The process never sent data, so its final retrieval fails; the metrics are switched off anyway.
  const tpDrawcallData* results = nullptr;
  EXPECT_EQ(api.StopDrawcallTrace(&results), tpResultError);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Unsuccessful trace for process ID 50."), 1u);
  EXPECT_EQ(activations, (std::vector<std::string>{"50 2 Busy on", "50 2 Busy off"}));
  // Stopping goes through the same IDs as starting, so 9 is reported again, this time for
  // disabling.
  EXPECT_EQ(ClientLog::Get().Count(tpLogLevelError, "Could not disable metric ID 9 for process 50."), 1u);
  // The failed stop has still ended the trace, so there is nothing left to poll.
  EXPECT_EQ(api.PollDrawcallTrace(&results, false), tpResultInvalidState);
}

}  // namespace
}  // namespace lumagrid::profiler_test
