// The C API's state and argument errors, its constant name tables and the values it reports, with a
// real profiler instance (and so a real collector, which finds no server here).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/android/properties.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/include/tprofiler.h"
#include "tests/profiler/ProfilerTestSupport.h"

namespace {

// Drives the profiler's C entry points and compares result codes, output pointers, log lines and
// property writes with expected values. State and argument checks are rows in a table, each a
// named, deferred call with its expected result, and one helper runs them in order. Log lines
// arrive through a callback handed to Init and are stored for a later search. The profiler
// instance is process-wide state, so a test that calls Init also calls Shutdown, and the first
// test has to start with no instance.
struct Line {
  tpLogLevel level;
  std::string component;
  std::string message;
};
// Taken for both the append and the search, so a line logged from another thread cannot move the
// vector's storage while Logged walks it.
std::mutex gLinesMutex;
// Nothing clears this list, so a search can also match a line recorded earlier in the same
// process.
std::vector<Line> gLines;

// Copies both strings, so the stored line does not depend on the caller's buffers after the
// callback returns. Both pointers must be non-null, because std::string cannot be built from null.
void RecordLine(tpLogLevel level, const char* component, const char* message) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  gLines.push_back({level, component, message});
}

// Needs the level, the component and the whole message text to match; the same text from another
// component does not count. A match stays in the list, so repeated queries give the same answer.
bool Logged(tpLogLevel level, const std::string& message) {
  std::lock_guard<std::mutex> lock(gLinesMutex);
  for (const Line& l : gLines) {
    if (l.level == level && l.component == "TProfilerInterface" && l.message == message) return true;
  }
  return false;
}

// The call is stored, not made, when a table is built. Its result therefore depends on the
// profiler's state at the moment ExpectAll reaches the row; the name only labels a failure.
struct Call {
  const char* name;
  std::function<tpResult()> call;
  tpResult expected;
};

// Every status function that needs an instance, with arguments that would otherwise be accepted.
std::vector<Call> InstanceCalls() {
  // These are static because the returned lambdas outlive this function. A static can be used
  // without a capture, whereas a captured reference to an ordinary local would dangle once the
  // vector is returned.
  static int32_t* pids;
  static size_t count;
  static int32_t pid;
  static const char* name;
  static const tpRenderingStagesData* rs;
  static const tpDrawcallData* dc;
  static const tpDrawcallMetricProperties* dcm;
  static const tpRealtimeMetricProperties* rtm;
  static const tpRealtimeData* rtv;
  // A non-null list with a count of 1 gets past the argument checks, which refuse a null list or a
  // count of 0, so the missing instance is the only reason left for a refusal.
  static const uint32_t ids[] = {1};
  return {
      {"SelectProcess", [] { return tprofiler_SelectProcess(-1, 1); }, tpResultInvalidState},
      {"DeselectProcess", [] { return tprofiler_DeselectProcess(-1); }, tpResultInvalidState},
      {"GetAvailableProcesses", [] { return tprofiler_GetAvailableProcesses(&pids, &count); }, tpResultInvalidState},
      {"GetSelectedProcesses", [] { return tprofiler_GetSelectedProcesses(&pids, &count); }, tpResultInvalidState},
      {"GetProcessIDByName", [] { return tprofiler_GetProcessIDByName("x", 1, &pid); }, tpResultInvalidState},
      {"GetProcessNameByID", [] { return tprofiler_GetProcessNameByID(1, 1, &name); }, tpResultInvalidState},
      {"StartRenderingStagesTrace", [] { return tprofiler_StartRenderingStagesTrace(); }, tpResultInvalidState},
      {"PollRenderingStagesTrace", [] { return tprofiler_PollRenderingStagesTrace(&rs); }, tpResultInvalidState},
      {"StopRenderingStagesTrace", [] { return tprofiler_StopRenderingStagesTrace(&rs); }, tpResultInvalidState},
      {"FreeRenderingStagesData", [] { return tprofiler_FreeRenderingStagesData(); }, tpResultInvalidState},
      {"GetAvailableDrawcallMetrics", [] { return tprofiler_GetAvailableDrawcallMetrics(&dcm, &count); },
       tpResultInvalidState},
      {"GetDrawcallMetricProperties", [] { return tprofiler_GetDrawcallMetricProperties(1, &dcm); },
       tpResultInvalidState},
      {"SetFrameDelimiters", [] { return tprofiler_SetFrameDelimiters(1); }, tpResultInvalidState},
      {"StartDrawcallTrace", [] { return tprofiler_StartDrawcallTrace(ids, 1); }, tpResultInvalidState},
      {"PollDrawcallTrace", [] { return tprofiler_PollDrawcallTrace(&dc); }, tpResultInvalidState},
      {"StopDrawcallTrace", [] { return tprofiler_StopDrawcallTrace(&dc); }, tpResultInvalidState},
      {"FreeDrawcallData", [] { return tprofiler_FreeDrawcallData(); }, tpResultInvalidState},
      {"GetAvailableRealtimeMetrics", [] { return tprofiler_GetAvailableRealtimeMetrics(&rtm, &count); },
       tpResultInvalidState},
      {"GetRealtimeMetricProperties", [] { return tprofiler_GetRealtimeMetricProperties(1, &rtm); },
       tpResultInvalidState},
      {"StartRealtimeMonitor", [] { return tprofiler_StartRealtimeMonitor(ids, 1); }, tpResultInvalidState},
      {"StopRealtimeMonitor", [] { return tprofiler_StopRealtimeMonitor(); }, tpResultInvalidState},
      {"GetRealtimeValues", [] { return tprofiler_GetRealtimeValues(&rtv, &count); }, tpResultInvalidState},
      {"SetTraceTestFile", [] { return tprofilerinternal_SetTraceTestFile("f", "p", nullptr); }, tpResultInvalidState},
  };
}

// Runs the rows in table order, which matters where one call changes the state the next one sees.
// EXPECT rather than ASSERT lets the later rows run after a mismatch.
void ExpectAll(const std::vector<Call>& calls) {
  for (const Call& c : calls) EXPECT_EQ(c.call(), c.expected) << c.name;
}

TEST(TProfilerCApi, EveryInstanceCallIsInvalidBeforeInitAndAfterShutdown) {
  // Must run while no instance exists; an instance left over from another test would change these
  // results.
  ExpectAll(InstanceCalls());
  // Shutdown without an instance succeeds, unlike the calls in the table, which report an invalid
  // state.
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  // Both pointers are optional: a null config and a null version output are accepted. ASSERT ends
  // the test here because the rest is about what follows a successful Init.
  ASSERT_EQ(tprofiler_Init(nullptr, nullptr), tpResultSuccess);
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  // The same rows again show that Shutdown returns the API to its state before Init, with no call
  // still accepted.
  ExpectAll(InstanceCalls());
}

TEST(TProfilerCApi, ArgumentsAndStatesAreCheckedWithAnInstance) {
  tpConfig config{};
  // Set before Init, since the log checks at the end of this test depend on RecordLine receiving
  // the lines of the refused calls.
  config.logCallback = RecordLine;
  int32_t version = 0;
  ASSERT_EQ(tprofiler_Init(&config, &version), tpResultSuccess);
  EXPECT_EQ(version, 0x07E40002);

  // A non-null marker that is never dereferenced. The markers in rs, dc and dcm below work the
  // same way: finding null there afterwards proves that a call wrote the output.
  int32_t* pids = reinterpret_cast<int32_t*>(1);
  // Starts at 99 so that the final 0 must have been written by a call. Several rows share this
  // variable, so the check sees only the last value stored.
  size_t count = 99;
  int32_t pid = 0;
  const char* name = nullptr;
  const tpRenderingStagesData* rs = reinterpret_cast<const tpRenderingStagesData*>(1);
  const tpDrawcallData* dc = reinterpret_cast<const tpDrawcallData*>(1);
  const tpDrawcallMetricProperties* dcm = reinterpret_cast<const tpDrawcallMetricProperties*>(1);
  // rtm and rtv start null, so their checks can only show that no pointer is left in them, not
  // that anything was written.
  const tpRealtimeMetricProperties* rtm = nullptr;
  const tpRealtimeData* rtv = nullptr;
  const uint32_t ids[] = {1, 2};
  // Row order and state belong together: no row succeeds in selecting a process or starting a
  // trace, so the idle and unselected rows can expect an invalid state. The null rows also fix the
  // precedence of the checks: polling with a null output while idle gives InvalidArgument, and the
  // same poll with a valid output gives InvalidState. The lambdas capture by reference, so the
  // locals above must stay alive until ExpectAll has run.
  const std::vector<Call> calls = {
      {"GetAvailableProcesses null list", [&] { return tprofiler_GetAvailableProcesses(nullptr, &count); },
       tpResultInvalidArgument},
      {"GetAvailableProcesses null count", [&] { return tprofiler_GetAvailableProcesses(&pids, nullptr); },
       tpResultInvalidArgument},
      {"GetSelectedProcesses null", [&] { return tprofiler_GetSelectedProcesses(nullptr, &count); },
       tpResultInvalidArgument},
      {"GetProcessIDByName null name", [&] { return tprofiler_GetProcessIDByName(nullptr, 1, &pid); },
       tpResultInvalidArgument},
      {"GetProcessIDByName null pid", [&] { return tprofiler_GetProcessIDByName("x", 1, nullptr); },
       tpResultInvalidArgument},
      {"GetProcessIDByName unknown", [&] { return tprofiler_GetProcessIDByName("x", 1, &pid); }, tpResultTimeout},
      {"GetProcessNameByID negative", [&] { return tprofiler_GetProcessNameByID(-2, 1, &name); },
       tpResultInvalidArgument},
      {"GetProcessNameByID null", [&] { return tprofiler_GetProcessNameByID(1, 1, nullptr); }, tpResultInvalidArgument},
      {"SelectProcess unknown", [&] { return tprofiler_SelectProcess(0x7FFFFFF0, 20); }, tpResultTimeout},
      {"PollRenderingStagesTrace null", [&] { return tprofiler_PollRenderingStagesTrace(nullptr); },
       tpResultInvalidArgument},
      {"PollRenderingStagesTrace idle", [&] { return tprofiler_PollRenderingStagesTrace(&rs); }, tpResultInvalidState},
      {"StopRenderingStagesTrace null", [&] { return tprofiler_StopRenderingStagesTrace(nullptr); },
       tpResultInvalidArgument},
      {"StopRenderingStagesTrace idle", [&] { return tprofiler_StopRenderingStagesTrace(&rs); }, tpResultInvalidState},
      {"PollDrawcallTrace null", [&] { return tprofiler_PollDrawcallTrace(nullptr); }, tpResultInvalidArgument},
      {"PollDrawcallTrace idle", [&] { return tprofiler_PollDrawcallTrace(&dc); }, tpResultInvalidState},
      {"StopDrawcallTrace idle", [&] { return tprofiler_StopDrawcallTrace(&dc); }, tpResultInvalidState},
      {"StartRenderingStagesTrace unselected", [&] { return tprofiler_StartRenderingStagesTrace(); },
       tpResultInvalidState},
      {"StartDrawcallTrace null", [&] { return tprofiler_StartDrawcallTrace(nullptr, 2); }, tpResultInvalidArgument},
      {"StartDrawcallTrace empty", [&] { return tprofiler_StartDrawcallTrace(ids, 0); }, tpResultInvalidArgument},
      {"StartDrawcallTrace unselected", [&] { return tprofiler_StartDrawcallTrace(ids, 2); }, tpResultInvalidState},
      {"GetAvailableDrawcallMetrics null", [&] { return tprofiler_GetAvailableDrawcallMetrics(nullptr, &count); },
       tpResultInvalidArgument},
      {"GetAvailableDrawcallMetrics", [&] { return tprofiler_GetAvailableDrawcallMetrics(&dcm, &count); },
       tpResultSuccess},
      {"GetDrawcallMetricProperties 0", [&] { return tprofiler_GetDrawcallMetricProperties(0, &dcm); },
       tpResultInvalidArgument},
      {"GetDrawcallMetricProperties unknown", [&] { return tprofiler_GetDrawcallMetricProperties(5, &dcm); },
       tpResultInvalidArgument},
      {"GetAvailableRealtimeMetrics null", [&] { return tprofiler_GetAvailableRealtimeMetrics(&rtm, nullptr); },
       tpResultInvalidArgument},
      {"GetAvailableRealtimeMetrics", [&] { return tprofiler_GetAvailableRealtimeMetrics(&rtm, &count); },
       tpResultError},
      {"GetRealtimeMetricProperties", [&] { return tprofiler_GetRealtimeMetricProperties(1, &rtm); },
       tpResultInvalidArgument},
      {"StartRealtimeMonitor null", [&] { return tprofiler_StartRealtimeMonitor(nullptr, 1); },
       tpResultInvalidArgument},
      {"StartRealtimeMonitor", [&] { return tprofiler_StartRealtimeMonitor(ids, 1); }, tpResultError},
      {"StopRealtimeMonitor", [&] { return tprofiler_StopRealtimeMonitor(); }, tpResultInvalidState},
      {"GetRealtimeValues", [&] { return tprofiler_GetRealtimeValues(&rtv, &count); }, tpResultInvalidState},
      {"SetTraceTestFile null path", [&] { return tprofilerinternal_SetTraceTestFile(nullptr, "p", nullptr); },
       tpResultInvalidArgument},
      {"SetFrameDelimiters", [&] { return tprofiler_SetFrameDelimiters(3); }, tpResultSuccess},
      {"FreeRenderingStagesData", [&] { return tprofiler_FreeRenderingStagesData(); }, tpResultSuccess},
      {"FreeDrawcallData", [&] { return tprofiler_FreeDrawcallData(); }, tpResultSuccess},
      {"DeselectProcess all", [&] { return tprofiler_DeselectProcess(-1); }, tpResultSuccess},
  };
  // The calls are made here, not while the table is built, so the output checks below have to come
  // after this line.
  ExpectAll(calls);

  // Refused polls and stops leave no stale result behind; the empty metric list is null.
  EXPECT_EQ(rs, nullptr);
  // Both the refused poll and the refused stop receive dc, so null here means that the marker was
  // overwritten and not put back.
  EXPECT_EQ(dc, nullptr);
  // The successful list query and the two refused property lookups, for ids 0 and 5, all write to
  // dcm, so this checks what remains after the last of them.
  EXPECT_EQ(dcm, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(rtm, nullptr);
  EXPECT_EQ(rtv, nullptr);
  // Both the rendering stages start and the drawcall start were refused for lack of a process. One
  // matching line is enough, so this does not tell which of them logged it.
  EXPECT_TRUE(Logged(tpLogLevelError,
                     "No processes were selected. A process needs to be selected prior to starting a trace."));
  EXPECT_TRUE(Logged(tpLogLevelError, "Cannot stop drawcall trace as no trace is running."));
  EXPECT_TRUE(Logged(tpLogLevelError, "Cannot poll drawcall trace as no trace is running."));

  // A second Init only reconfigures.
  EXPECT_EQ(tprofiler_Init(nullptr, nullptr), tpResultSuccess);
  // One Shutdown follows the two successful Init calls.
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
}

// Set by a call each time it is about to wait for a process.
class WaitSignal {
 public:
  static void Waiting() {
    WaitSignal& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.waiting_ = true;
    s.cv_.notify_all();
  }
  static WaitSignal& Get() {
    static auto* s = new WaitSignal();
    return *s;
  }
  bool WaitUntilWaiting(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return waiting_; });
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool waiting_ = false;
};

// The calls that wait for a process to connect run without the API lock. A shutdown meanwhile ends
// their wait at once, and they return without touching what the shutdown released (ASan and TSan see
// to the second part).
TEST(TProfilerCApi, ShutdownEndsTheCallsThatWaitForAProcess) {
  constexpr uint32_t kLong = 60000;
  constexpr int32_t kNobody = 0x7FFFFFF0;
  int32_t pid = 0;
  const char* name = nullptr;
  const Call calls[] = {
      {"SelectProcess", [] { return tprofiler_SelectProcess(kNobody, kLong); }, tpResultInvalidState},
      {"GetProcessIDByName", [&] { return tprofiler_GetProcessIDByName("nobody", kLong, &pid); },
       tpResultInvalidState},
      {"GetProcessNameByID", [&] { return tprofiler_GetProcessNameByID(kNobody, kLong, &name); },
       tpResultInvalidState},
  };
  TProfiler::TProfilerAPI::onWaitForProcess = &WaitSignal::Waiting;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    WaitSignal::Get().Reset();
    ASSERT_EQ(tprofiler_Init(nullptr, nullptr), tpResultSuccess);
    std::future<tpResult> result = std::async(std::launch::async, c.call);
    ASSERT_TRUE(WaitSignal::Get().WaitUntilWaiting(std::chrono::seconds(10)));
    EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still waiting";
    EXPECT_EQ(result.get(), c.expected);
  }
  TProfiler::TProfilerAPI::onWaitForProcess = nullptr;
  EXPECT_EQ(pid, 0);
  EXPECT_EQ(name, nullptr);
}

TEST(TProfilerCApi, NamesComeFromConstantTables) {
  // The three lookups have the same signature, so a row can hold the function to ask next to the
  // value and the expected text.
  struct Name {
    const char* (*fn)(uint32_t);
    uint32_t value;
    const char* name;
  };
  const auto stage = tprofiler_GetRenderingStagesSurfaceStageTypeName;
  const auto mode = tprofiler_GetRenderingStagesSurfaceRenderModeName;
  const auto flag = tprofiler_GetRenderingStagesCommandBufferFlagName;
  // The rows sit on the edges of the ranges: stage 14 is named and 15 is not, mode 2 is and 3 is
  // not, and flag 28 has its own text while 29 falls back to the plain one. From 0x10000 to
  // 0x1FFFF both ends give "Begin", so the low 16 bits do not matter there. 0x80000001 must not be
  // taken for flag 1.
  const Name names[] = {
      {stage, 0, "None"},
      {stage, 2, "GMEM Load Color"},
      {stage, 6, "Internal"},
      {stage, 8, "Internal"},
      {stage, 9, "GMEM Load Depth/Stencil"},
      {stage, 10, "GMEM Store Depth/Stencil"},
      {stage, 14, "GMEM Load Input"},
      {stage, 15, "Unknown"},
      {mode, 0, "Direct"},
      {mode, 1, "HW Viz Binning"},
      {mode, 2, "SW Binning"},
      {mode, 3, "Unknown"},
      {flag, 0, "Flush: API"},
      {flag, 1, "Flush: Swap"},
      {flag, 11, "Flush: glFinish"},
      {flag, 14, "Flush: Out of Buckets"},
      {flag, 23, "Flush: HW Decompress"},
      {flag, 27, "Flush: Internal"},
      {flag, 28, "Flush: Unknown"},
      {flag, 29, "Unknown"},
      {flag, 0x10000, "Begin"},
      {flag, 0x1FFFF, "Begin"},
      {flag, 0x20000, "Unknown"},
      {flag, 0x80000001u, "Unknown"},
  };
  // STREQ compares the characters, not the addresses. The failure message shows the value, and the
  // expected text helps to tell which lookup it came from.
  for (const Name& n : names) EXPECT_STREQ(n.fn(n.value), n.name) << n.value;
}

TEST(TProfilerCApi, ProfilingPropertiesAndMaximumFrequencyWorkWithoutAnInstance) {
  // Resets the fake property store first, because the write list is compared as a whole below.
  lumagrid::platform::ResetSystemProperties();
  EXPECT_EQ(tprofiler_EnablePerProcessGPUProfiling(true), tpResultSuccess);
  // Returns no status, so the stored global is the evidence that the override took effect without
  // an instance.
  tprofiler_OverrideGPUMaxFrequency(587000000);
  EXPECT_EQ(g_gpuMaxFrequency, 587000000u);
  ASSERT_EQ(tprofiler_Init(nullptr, nullptr), tpResultSuccess);
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  // Shutdown switches the properties off again because they were on.
  using Writes = std::vector<std::pair<std::string, std::string>>;
  // The order counts: the first two writes come from the enable call, the last two from Shutdown.
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(lumagrid::platform::SystemPropertyWrites(),
            (Writes{{"debug.egl.profiler", "1"}, {"vendor.debug.egl.profiler", "1"}, {"debug.egl.profiler", ""},
                    {"vendor.debug.egl.profiler", ""}}));
  // In this second cycle the properties are already off, so Shutdown has nothing to undo and the
  // total stays at 4.
  ASSERT_EQ(tprofiler_Init(nullptr, nullptr), tpResultSuccess);
  EXPECT_EQ(tprofiler_Shutdown(), tpResultSuccess);
  EXPECT_EQ(lumagrid::platform::SystemPropertyWrites().size(), 4u);
}

}  // namespace
