// The metric service over a scripted counter library: which entries each capture type lists and under
// which ids, loading failures, the renderer setting, metric values computed from measured counters, and
// the realtime values the collector reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "collector/MetricAPI.h"
#include "platform/FsRoot.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "platform/android/properties.h"
#include "tests/collector/ScriptedMetricLibrary.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::platform::LogCapture;
using TRV::GPUGLMetric;
using TRV::MetricAPI;

// Capture types are plain ordinals, while the capture masks in the expected entries are bits:
// types 1, 2 and 3 go with masks 1, 2 and 4.
constexpr uint32_t kRealtime = 1, kGpuScope = 2, kTraceHW = 3;

std::string Collector(const std::string& text) { return "GLESCollector: " + text; }

// The service is built on first use, so a test can change the script, the properties or the file
// root first. Resetting `service` gives the next call a fresh one over the same script.
class MetricAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted library's functions capture nothing and reach their state through this global,
    // so it must be set before the service makes its first library call.
    gScript = &script;
    lumagrid::platform::ResetSystemProperties();
  }
  void TearDown() override {
    // The service goes first: its destruction calls the library's handle release, which writes to
    // the script through `gScript`. With the pointer already cleared, that call would dereference
    // null.
    service.reset();
    gScript = nullptr;
    lumagrid::platform::ResetSystemProperties();
  }
  MetricAPI& Service() {
    if (!service) {
      service = std::make_unique<MetricAPI>(library);
      service->Initialize(nullptr);  // no frequency node here: the frequency is 1
    }
    return *service;
  }
  // Returns what this one call added, not all that exists: a repeat for the same process, context
  // and type gives an empty list.
  std::vector<GPUGLMetric*> Generate(uint32_t pid, uint64_t key, uint32_t type) {
    std::vector<GPUGLMetric*> out;
    Service().GenerateGPUMetricsList(pid, key, type, out);
    return out;
  }
  // The check here is not fatal and a missing metric is still returned as null, so callers assert
  // on the pointer before they dereference it.
  GPUGLMetric* Named(uint32_t pid, uint64_t key, uint32_t type, const char* name) {
    GPUGLMetric* m = Service().GetGPUMetricByName(pid, key, type, name);
    EXPECT_NE(m, nullptr) << name;
    return m;
  }

  LogCapture log;
  LibraryScript script;
  TRV::MetricLibrary library = ScriptedLibrary();
  std::unique_ptr<MetricAPI> service;
};

// The comparable part of a metric. Countables are reduced to their number, and the process and
// context are left out because the listing test checks them on the metric itself.
struct Entry {
  uint32_t id;
  std::string name;
  uint32_t mask;
  std::string key;
  size_t countables;
};

// Keeps the order of the list, so comparing two descriptions also checks the order in which
// entries were listed.
std::vector<Entry> Describe(const std::vector<GPUGLMetric*>& list) {
  std::vector<Entry> out;
  for (const GPUGLMetric* m : list) out.push_back({m->id, m->name, m->captureMask, m->key, m->countables.size()});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, and a failed comparison then shows readable
// entries instead of raw bytes.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.id << " '" << e.name << "' mask " << e.mask << " key '" << e.key << "' " << e.countables << "}";
}
bool operator==(const Entry& a, const Entry& b) {
  return a.id == b.id && a.name == b.name && a.mask == b.mask && a.key == b.key && a.countables == b.countables;
}

// Ids run on from a base for each type: 4096, 8192 and 16384, with the first entry at base + 1. A
// record that is not listed uses up no id: in GPU scope "Stalls / Second" has no total and is left
// out, so "Texture Fetches" gets 4099 right after "Clocks" at 4098.
TEST_F(MetricAPITest, EachCaptureTypeListsItsEntriesUnderItsOwnIds) {
  struct Case {
    const char* what;
    uint32_t type;
    uid_t uid;
    std::vector<Entry> expected;
  };
  // User id 0 in the GPU-scope case shows that being root does not bring utilization in there. In
  // the two realtime cases the user id alone makes the difference: utilization takes 16390 for
  // root and moves "EGL" to 16391, while user 1000 has "EGL" at 16390.
  const std::vector<Case> cases = {
      {"GPU scope: rates only as their totals, utilization never",
       kGpuScope,
       0,
       {{4097, "Heading", 0, "METRIC_UNDEFINED", 0},
        {4098, "Clocks", 2, "CLOCKS_PER_SECOND", 1},
        {4099, "Texture Fetches", 2, "TEXTURE_FETCHES", 2},
        {4100, "Busy Cycles", 2, "BUSY_CYCLES", 2}}},
      {"hardware trace",
       kTraceHW,
       1000,
       {{8193, "Heading", 0, "METRIC_UNDEFINED", 0},
        {8194, "Clocks", 4, "CLOCKS_PER_SECOND", 1},
        {8195, "Texture Fetches", 4, "TEXTURE_FETCHES", 2},
        {8196, "Busy Cycles", 4, "BUSY_CYCLES", 2}}},
      {"realtime as root: every rate as itself, utilization, the built-ins",
       kRealtime,
       0,
       {{16385, "Heading", 0, "METRIC_UNDEFINED", 0},
        {16386, "Clocks / Second", 1, "CLOCKS_PER_SECOND", 1},
        {16387, "Stalls / Second", 1, "STALLS_PER_SECOND", 1},
        {16388, "Texture Fetches", 1, "TEXTURE_FETCHES", 2},
        {16389, "Busy Cycles", 1, "BUSY_CYCLES", 2},
        {16390, "GPU % Utilization", 1, "GPU_PERCENT_UTILIZATION", 1},
        {16391, "EGL", 0, "", 0},
        {16392, "FPS", 1, "", 0},
        {16393, "Avg Frame Time", 1, "", 0}}},
      {"realtime as another user: no utilization",
       kRealtime,
       1000,
       {{16385, "Heading", 0, "METRIC_UNDEFINED", 0},
        {16386, "Clocks / Second", 1, "CLOCKS_PER_SECOND", 1},
        {16387, "Stalls / Second", 1, "STALLS_PER_SECOND", 1},
        {16388, "Texture Fetches", 1, "TEXTURE_FETCHES", 2},
        {16389, "Busy Cycles", 1, "BUSY_CYCLES", 2},
        {16390, "EGL", 0, "", 0},
        {16391, "FPS", 1, "", 0},
        {16392, "Avg Frame Time", 1, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service starts its ids and its loading afresh. The log is cleared after the old one is
    // gone, and the user id is set before `Generate` builds the new one, so each case sees just
    // its own messages and user.
    service.reset();
    log.Clear();
    script.uid = c.uid;
    const auto list = Generate(77, 5, c.type);
    EXPECT_EQ(Describe(list), c.expected);
    for (const GPUGLMetric* m : list) {
      EXPECT_EQ(m->pid, 77u);
      EXPECT_EQ(m->contextKey, 5u);
      EXPECT_EQ(Service().GetGPUMetricByID(m->id), m);
      EXPECT_EQ(m->metric == nullptr, m->key.empty()) << m->name;  // only built-ins lack a record
    }
    // The numbers are the status values of the scripted records, which the warning must repeat.
    // These records are refused in every capture type, so the check runs for each case.
    for (const auto& [name, state] : {std::pair<const char*, int>{"Broken", 3}, {"Missing", 1}, {"Wrong", 4}}) {
      EXPECT_TRUE(log.Contains("TRV",
                               Collector(std::string("Skipping metric '") + name + "' because it is invalid (state " +
                                         std::to_string(state) + ")."),
                               ANDROID_LOG_WARN));
    }
    // This record has a good status and fails one step later: the script returns -1 when asked for
    // the countables of id 12. It is logged as an error and gets no entry.
    EXPECT_TRUE(log.Contains("TRV", Collector("Failure in metricsapi_GetCountablesForMetric for metric 'Unlistable'"),
                             ANDROID_LOG_ERROR));
  }
}

// The twin mixes two sources. Its name and description come from the rate-and-total table, while
// its record, key and countables stay those of "Clocks / Second". That is why the rate's key finds
// it below and the rate's name finds nothing.
TEST_F(MetricAPITest, TotalTwinCarriesTheRowsTextsAndTheRatesCountables) {
  const auto list = Generate(77, 5, kGpuScope);
  GPUGLMetric* twin = Named(77, 5, kGpuScope, "Clocks");
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->description, "Number of GPU clocks");
  ASSERT_NE(twin->metric, nullptr);
  EXPECT_STREQ(twin->metric->name, "Clocks / Second");
  ASSERT_EQ(twin->countables.size(), 1u);
  // The scripted record lists the pair {0, 1}: block id first, then the countable's id within that
  // block.
  EXPECT_EQ(twin->countables[0].block->id, 0u);
  EXPECT_EQ(twin->countables[0].id, 1u);
  EXPECT_EQ(Service().GetGPUMetricByName(77, 5, kGpuScope, "Clocks / Second"), nullptr);
  EXPECT_EQ(Service().GetGPUMetricByKey(77, 5, kGpuScope, "CLOCKS_PER_SECOND"), twin);
  // Entries are per process and context.
  EXPECT_EQ(Service().GetGPUMetricByName(78, 5, kGpuScope, "Clocks"), nullptr);
  EXPECT_EQ(Service().GetGPUMetricByName(77, 6, kGpuScope, "Clocks"), nullptr);
  // The library's texts are the service's own copies: they outlive the library's records.
  script.listed.assign(script.listed.size(), TAVOMetric_struct{});
  // Assigning the same number of blank records overwrites them in place, so a service that still
  // pointed into the library's array would read a null key here.
  EXPECT_STREQ(twin->metric->key, "CLOCKS_PER_SECOND");
}

TEST_F(MetricAPITest, GpuScopeListIsLoadedOnceAndNeverDuplicated) {
  const auto first = Service().GetSupportedTraceGPUMetricsList();
  ASSERT_EQ(first.size(), 4u);
  // The supported list is generated for the any-process id, which is why the explicit generation
  // for that id below adds nothing.
  EXPECT_EQ(first[0]->pid, MetricAPI::kAnyProcess);
  // The entries are compared as pointers, so the second call must hand out the very same metrics,
  // not equal copies.
  EXPECT_EQ(Service().GetSupportedTraceGPUMetricsList(), first);
  // A second generation for the same process finds every record listed already.
  EXPECT_TRUE(Generate(MetricAPI::kAnyProcess, 0, kGpuScope).empty());
  EXPECT_EQ(Service().GetSupportedTraceGPUMetricsList(), first);
  // The library lived only while the records were copied.
  EXPECT_EQ(script.calls, (std::vector<std::string>{"create 2", "init Corvane (TM) 640 1 2", "list", "destroy"}));
  // The scripted `destroy` clears this flag. The calculator handle has its own, longer life and is
  // released with the service.
  EXPECT_FALSE(script.created);
  // The four entries hold 4097 to 4100. An entry at 4101 would mean that the repeated generation
  // had handed out another id.
  EXPECT_EQ(Service().GetGPUMetricByID(4101), nullptr);
  service.reset();
  // The script writes "destroy ?" for a handle it did not give out, so this also checks that the
  // right one came back.
  EXPECT_EQ(script.calls.back(), "destroy handle");
}

TEST_F(MetricAPITest, FailedLoadLeavesOnlyBuiltInsAndIsRetried) {
  struct Case {
    const char* what;
    int createResult, initResult;
    std::string line;
    std::vector<std::string> calls;
  };
  // The scripted `create` marks the library created even when it returns an error, so `destroy` is
  // expected after a failed creation too. The version 8 in the first message is the one the script
  // reports.
  const Case cases[] = {
      {"library not created", -2, 0, "Could not create TAVO TAVOModeKERNEL instance; version = 8, error = -2",
       {"create 2", "destroy"}},
      {"calculator not initialised", 0, -1, "Failure to initialize libMetricsAPI (-1)",
       {"create 2", "init Corvane (TM) 640 1 2", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before ended with a successful load, so its service must go. Its destruction adds
    // "destroy handle" to the calls, which is why they are cleared after the reset and not before.
    service.reset();
    log.Clear();
    script.calls.clear();
    script.createResult = c.createResult;
    script.initResult = c.initResult;
    EXPECT_TRUE(Service().GetSupportedTraceGPUMetricsList().empty());
    EXPECT_TRUE(log.Contains("TRV", Collector(c.line), ANDROID_LOG_ERROR));
    EXPECT_EQ(script.calls, c.calls);
    // The library is never left marked created, so the next attempt really tries again.
    EXPECT_FALSE(script.created);
    // With no library records the built-ins start at the first realtime id, 16385, where a full
    // listing has them further on.
    EXPECT_EQ(Describe(Generate(77, 0, kRealtime)),
              (std::vector<Entry>{{16385, "EGL", 0, "", 0}, {16386, "FPS", 1, "", 0}, {16387, "Avg Frame Time", 1, "", 0}}));

    // The service is deliberately not reset here: the same object that has just failed must load
    // its four entries now that the script succeeds.
    script.createResult = script.initResult = 0;
    EXPECT_EQ(Service().GetSupportedTraceGPUMetricsList().size(), 4u);
  }
}

TEST_F(MetricAPITest, RendererAndMaximumFrequencyComeFromTheDevice) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directories.
  const auto root = std::filesystem::temp_directory_path() / ("metricsvc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "sys/class/kvsl/kvsl-3d0");
  std::ofstream(root / "sys/class/kvsl/kvsl-3d0/gpu_available_frequencies") << "300000000\n850000000\n";
  // Must come before the first `Service()` call, which creates and initializes the service.
  lumagrid::platform::SetFsRoot(root.string());

  EXPECT_EQ(Service().GetRenderer(), "Corvane (TM) 640");
  EXPECT_EQ(Service().MaxGpuFrequency(), 850000000u);

  ASSERT_EQ(__system_property_set(MetricAPI::kRendererProperty, "Corvane (TM) 530"), 0);
  service.reset();
  EXPECT_EQ(Service().GetRenderer(), "Corvane (TM) 530");
  Service().GetSupportedTraceGPUMetricsList();
  // Index 0 is the "create" call, so reading the renderer and frequency earlier must not have
  // touched the library. The init line holds the device name, the maximum frequency and the mode.
  EXPECT_EQ(script.calls[1], "init Corvane (TM) 530 850000000 2");

  // The root is a process-wide setting that `TearDown` does not undo, so it is put back here
  // before the directory is removed.
  lumagrid::platform::SetFsRoot("");
  std::filesystem::remove_all(root);
}

TEST_F(MetricAPITest, ValuesAreComputedOnlyForMetricsWhoseCountersWereMeasured) {
  Generate(MetricAPI::kAnyProcess, 0, kGpuScope);
  GPUGLMetric* fetches = Named(MetricAPI::kAnyProcess, 0, kGpuScope, "Texture Fetches");
  GPUGLMetric* clocks = Named(MetricAPI::kAnyProcess, 0, kGpuScope, "Clocks");
  GPUGLMetric* busy = Named(MetricAPI::kAnyProcess, 0, kGpuScope, "Busy Cycles");
  GPUGLMetric* heading = Named(MetricAPI::kAnyProcess, 0, kGpuScope, "Heading");
  ASSERT_TRUE(fetches && clocks && busy && heading);

  std::vector<std::pair<std::string, double>> results;
  const auto collect = [&results](GPUGLMetric* m, double v) { results.emplace_back(m->name, v); };
  // Counters in another order than the metric's, with one more that no metric needs.
  const std::vector<TRV::MetricCountable> counters = {{5, 3}, {5, 2}, {9, 9}};
  // The counters are block and countable pairs, matched by position with the values: {5, 3} is 30
  // and {5, 2} is 20. "Texture Fetches" has both its counters, "Clocks" lacks {0, 1}, and "Busy
  // Cycles" has {5, 2} but lacks {0, 1}, so the last two get no value.
  Service().CalculateMetricValuesFromCountables(kGpuScope, counters, {30, 20, 1}, {fetches, clocks, busy}, 2000000,
                                                collect);
  // The interval of 2000000 microseconds reaches the calculator as 2.0 seconds, and the script
  // returns the sum over the interval: (20 + 30) / 2 = 25.
  EXPECT_EQ(results, (std::vector<std::pair<std::string, double>>{{"Texture Fetches", 25.0}}));
  ASSERT_EQ(script.valueInputs.size(), 1u);
  EXPECT_EQ(script.valueInputs[0], (std::vector<double>{20, 30}));  // in the metric's own order
  EXPECT_EQ(script.valueDts[0], 2.0);
  // "Busy Cycles" matters most here: one of its two counters was found before it was given up, and
  // that mark must be cleared as well.
  for (const GPUGLMetric* m : {fetches, busy}) {
    for (const auto& c : m->countables) EXPECT_EQ(c.valid, 0) << m->name;  // no stale marks left behind
  }

  // An error value is logged and still reported; lists of different lengths compute nothing.
  results.clear();
  script.fixedValues[fetches->metric->id] = -1.0;
  Service().CalculateMetricValuesFromCountables(kGpuScope, counters, {30, 20, 1}, {fetches}, 1000000, collect);
  EXPECT_EQ(results, (std::vector<std::pair<std::string, double>>{{"Texture Fetches", -1.0}}));
  EXPECT_TRUE(log.Contains("TRV", Collector("Failure in metricsapi_GetMetricValue for metric 'Texture Fetches' [-1.000000]"),
                           ANDROID_LOG_ERROR));
  results.clear();
  Service().CalculateMetricValuesFromCountables(kGpuScope, counters, {30, 20}, {fetches}, 1000000, collect);
  // A mode that was never loaded has no calculator to ask.
  Service().CalculateMetricValuesFromCountables(kRealtime, counters, {30, 20, 1}, {fetches}, 1000000, collect);
  EXPECT_TRUE(results.empty());
  // One call for the first calculation and one for the error value. The two refused requests never
  // reached the calculator.
  EXPECT_EQ(script.valueInputs.size(), 2u);
}

TEST_F(MetricAPITest, RealtimeReportsAreKeptPerProcessAndContext) {
  Generate(77, 5, kRealtime);
  GPUGLMetric* fps = Named(77, 5, kRealtime, "FPS");
  GPUGLMetric* frameTime = Named(77, 5, kRealtime, "Avg Frame Time");
  ASSERT_TRUE(fps && frameTime);
  ASSERT_TRUE(Service().SetMetricActive(77, kRealtime, fps, true));
  EXPECT_EQ(Service().GetMetricsActive(77, kRealtime), std::vector<GPUGLMetric*>{fps});
  EXPECT_TRUE(Service().GetMetricsActive(MetricAPI::kAnyProcess, kRealtime).empty());

  struct Case {
    double fps, frameTime;
  };
  // The frame time is the reciprocal of the rate: 1 / 50 = 0.02 seconds. Zero and negative rates
  // give a frame time of 0 instead of an infinite or negative one, while the rate itself is kept
  // as reported, even -3.
  for (const Case& c : {Case{50.0, 0.02}, Case{0.0, 0.0}, Case{-3.0, 0.0}}) {
    SCOPED_TRACE(c.fps);
    Service().OnReportFramerate(77, 5, c.fps);
    const auto data = Service().CounterData(kRealtime);
    const auto& values = data.metricValues.at(77).at(5);
    EXPECT_EQ(values.at(fps).value, c.fps);
    EXPECT_EQ(values.at(frameTime).value, c.frameTime);
    EXPECT_EQ(values.at(frameTime).valid, 1);
    EXPECT_TRUE(data.metricValuesUpdated);
  }

  // A counter reading lands in its context; one with key 0 in every context of the process.
  Service().OnReportMetricValue(77, 5, 5, 2, 2500000, 42.0);
  auto data = Service().CounterData(kRealtime);
  EXPECT_TRUE(data.countersUpdated);
  // Refers into `data`, so it must not be used once `data` is assigned again below; the later
  // checks look the reading up anew.
  const auto& reading = data.counterValues.at(77).at(5).at(TRV::CounterKey{5, 2});
  EXPECT_EQ(reading.countable.value, 42.0);
  EXPECT_EQ(reading.countable.valid, 1);
  // Reports carry microseconds and the stored time is in seconds: 2500000 becomes 2.5.
  EXPECT_EQ(reading.time, 2.5);
  EXPECT_EQ(reading.active, 0);
  // The reading for key 0 replaces the 42 in context 5 and is also stored under key 0 itself.
  Service().OnReportMetricValue(77, 0, 5, 2, 3000000, 7.0);
  data = Service().CounterData(kRealtime);
  EXPECT_EQ(data.counterValues.at(77).at(5).at(TRV::CounterKey{5, 2}).countable.value, 7.0);
  EXPECT_EQ(data.counterValues.at(77).at(0).at(TRV::CounterKey{5, 2}).countable.value, 7.0);
  // Another capture type saw none of it.
  EXPECT_TRUE(Service().CounterData(kGpuScope).counterValues.empty());
}

}  // namespace
}  // namespace lumagrid::collector_test
