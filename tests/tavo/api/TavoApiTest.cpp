// The live C interface: its state machine and result codes over the kernel backend and the fake
// graphics support library, and over Mesa's real EGL/GLES stack. Every case runs in its own process,
// so each starts with the library never created.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/fake_vsl/FakeVsl.h"
#include "tools/tavo/src/api/Envar.h"
#include "tests/tavo/api/ListedMetrics.h"
#include "tools/tavo/src/api/TavoApi.h"

namespace {

using tavotest::IdOf;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kChip640 = 0x06040000;  // family 600
constexpr uint32_t kChip530 = 0x05030000;  // family 500
constexpr uint32_t kChip430 = 0x04030000;  // family 400
constexpr int kNumGroups = 30;
constexpr uint32_t kMaxGpuFreq = 600000000;

class KernelApi : public testing::Test {
 protected:
  void SetUp() override {
    vsl = dlopen(LUMAGRID_FAKE_VSL_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(vsl, nullptr) << dlerror();
    ASSERT_TRUE(fake.bind(vsl));
    fake.reset();
    // Room for every metric's inputs.
    for (int g = 0; g < kNumGroups; ++g) fake.setSlots(static_cast<uint32_t>(g), 8);
    // Without a known frequency the utilisation metric is invalid, and with it every validation.
    tavo_set_TAVOContext_MaxGpuFreq(kMaxGpuFreq);
    ASSERT_EQ(tavo_set_ExternalVSLHandle(vsl), TAVO_OK);
  }
  void TearDown() override { tavo_Destroy(); }

  // Creates the kernel library and lists its metrics.
  static tavotest::Listed CreateAndList() {
    uint32_t version = 0;
    EXPECT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
    EXPECT_EQ(version, 8u);
    return tavotest::ListMetrics();
  }

  void* vsl = nullptr;
  FakeVslControl fake;
};

using Call = std::function<int()>;
struct CodeCase {
  const char* what;
  Call call;
  int expected;
};

void ExpectCodes(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

TEST_F(KernelApi, BeforeCreationEverythingIsRefused) {
  TAVOMetric_struct record{};
  const TAVOMetric_struct* records[] = {&record};
  int ids[] = {0};
  const char* names[] = {"PERCENT_BUSY"};
  int idsOut[1] = {};
  TAVOInfo_struct info{};
  uint32_t out = 0;
  double t = 0, dt = 0;
  ExpectCodes({
      {"Info", [&] { return tavo_Info(&info); }, TAVO_NOT_CREATED},
      {"Info null", [&] { return tavo_Info(nullptr); }, TAVO_BAD_ARGUMENT},
      {"SelectMetrics", [&] { return tavo_SelectMetrics(records, 1); }, TAVO_NOT_CREATED},
      {"SelectMetrics null", [&] { return tavo_SelectMetrics(nullptr, 1); }, TAVO_BAD_ARGUMENT},
      {"SelectMetricsOnly n 0", [&] { return tavo_SelectMetricsOnly(records, 0); }, TAVO_BAD_ARGUMENT},
      {"ByID", [&] { return tavo_SelectMetricsByID(ids, 1); }, TAVO_NOT_CREATED},
      {"OnlyByID null", [&] { return tavo_SelectMetricsOnlyByID(nullptr, 1); }, TAVO_BAD_ARGUMENT},
      {"ByName", [&] { return tavo_SelectMetricsByName(names, idsOut, 1); }, TAVO_NOT_CREATED},
      {"OnlyByName n 0", [&] { return tavo_SelectMetricsOnlyByName(names, idsOut, 0); }, TAVO_BAD_ARGUMENT},
      {"Sample", [&] { return tavo_Sample(&t, &dt); }, TAVO_NOT_CREATED},
      {"SampleInterval", [&] { return tavo_SampleInterval(&t, &dt, 0.1); }, TAVO_NOT_CREATED},
      {"Reset", [&] { return tavo_Reset(1); }, TAVO_NOT_CREATED},
      {"KVSLMapped", [&] { return tavo_get_KVSLMapped_BlockId(0, &out); }, TAVO_NOT_CREATED},
      {"GLMapped", [&] { return tavo_get_GLMapped_BlockId(0, &out); }, TAVO_NOT_CREATED},
      {"ExternalVSLHandle null", [&] { return tavo_set_ExternalVSLHandle(nullptr); }, TAVO_BAD_ARGUMENT},
  });
  int count = 7;
  EXPECT_EQ(tavo_ListAvailableMetrics(&count), nullptr);
  EXPECT_EQ(count, 7);
  tavo_Destroy();  // nothing to destroy
}

TEST_F(KernelApi, CreateTwiceBuildsOnce) {
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
  EXPECT_EQ(version, 8u);
  version = 0;
  EXPECT_EQ(tavo_Create(TAVOModeGL, &version), TAVO_OK);  // already created: nothing happens
  EXPECT_EQ(version, 8u);
  EXPECT_EQ(tavo_Create(TAVOModeKERNEL, nullptr), TAVO_OK);
  EXPECT_EQ(fake.callCount("vsl_context_create"), 1u);
  EXPECT_EQ(tavo_Reset(1), TAVO_OK);  // still the kernel library
  // The library manager is made: a handle now would never be used.
  EXPECT_EQ(tavo_set_ExternalVSLHandle(vsl), TAVO_WRONG_STATE);
  tavo_Destroy();
  EXPECT_EQ(tavo_set_ExternalVSLHandle(vsl), TAVO_WRONG_STATE);
  EXPECT_EQ(fake.misuseCount(), 0u);
}

// Whatever fails while creating leaves nothing created, so a later create builds afresh.
TEST_F(KernelApi, FailedCreateTearsDown) {
  struct Case {
    uint32_t mode;
    const char* failing;  // fake entry point made to fail
    int expected;
  } cases[] = {
      {TAVOModeKERNEL, "vsl_context_create", TAVO_FAILURE},  // no device: no profile
      {TAVOModeKERNEL, "vsl_library_open", TAVO_FAILURE},
      {TAVOModeRESERVED, nullptr, TAVO_WRONG_STATE},  // no monitor for the mode
      {3, nullptr, TAVO_WRONG_STATE},
      {5, nullptr, TAVO_WRONG_STATE},
      {kNone, nullptr, TAVO_WRONG_STATE},
      {4, nullptr, TAVO_FAILURE},  // the backend-less monitor has no resources to query
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.failing ? std::string(" failing ") + c.failing : ""));
    if (c.failing) fake.fail(c.failing, 1);
    uint32_t version = 0;
    EXPECT_EQ(tavo_Create(c.mode, &version), c.expected);
    EXPECT_EQ(version, 8u);
    TAVOInfo_struct info{};
    EXPECT_EQ(tavo_Info(&info), TAVO_NOT_CREATED);
    EXPECT_EQ(tavo_ListAvailableMetrics(nullptr), nullptr);
    if (c.failing) fake.fail(c.failing, 0);

    EXPECT_GT(CreateAndList().count, 0);
    tavo_Destroy();
  }
  EXPECT_EQ(fake.misuseCount(), 0u);
}

TEST_F(KernelApi, ListsEveryMetricOnce) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  ASSERT_GT(count, 3);
  EXPECT_EQ(list[count], nullptr);
  int labels = 0;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const TAVOMetric_struct& m = *list[i];
    EXPECT_EQ(m.id, i);
    EXPECT_EQ(m.value, 0.0);
    ASSERT_NE(m.name, nullptr);
    ASSERT_NE(m.description, nullptr);
    ASSERT_NE(m.key, nullptr);
    EXPECT_GE(m.type, 1);
    EXPECT_LE(m.type, 4);
    for (uint8_t b : m.reserved) EXPECT_EQ(b, 0);
    if (m.type == 1) {
      ++labels;
      EXPECT_STREQ(m.key, "METRIC_UNDEFINED");
      EXPECT_EQ(m.status, 5);
    } else {
      EXPECT_TRUE(m.status == 0 || m.status == 4) << m.status;
    }
  }
  EXPECT_GT(labels, 0);
  EXPECT_STREQ(list[2]->key, "PERCENT_BUSY");
  // A second call hands out the same list.
  int again = 0;
  EXPECT_EQ(tavo_ListAvailableMetrics(&again), list);
  EXPECT_EQ(again, count);
}

// Bad selections are refused before anything changes: nothing is selected afterwards and the
// library was not rebuilt.
TEST_F(KernelApi, SelectionArgumentsCheckedFirst) {
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
  int ids[] = {2};
  const char* names[] = {"PERCENT_BUSY"};
  int idsOut[2] = {-5, -5};
  TAVOMetric_struct record{};
  record.id = 2;
  const TAVOMetric_struct* records[] = {&record};
  ExpectCodes({
      {"SelectMetrics unlisted", [&] { return tavo_SelectMetrics(records, 1); }, TAVO_NOT_LISTED},
      {"OnlyByID unlisted", [&] { return tavo_SelectMetricsOnlyByID(ids, 1); }, TAVO_NOT_LISTED},
      {"ByName unlisted", [&] { return tavo_SelectMetricsByName(names, idsOut, 1); }, TAVO_NOT_LISTED},
  });

  int count = 0;
  TAVOMetric_struct** list = tavo_ListAvailableMetrics(&count);
  ASSERT_NE(list, nullptr);
  ASSERT_GT(count, 3);
  int badIds[] = {2, count};
  int negative[] = {-1};
  const char* unknown[] = {"PERCENT_BUSY", "NO_SUCH_METRIC"};
  const char* nullName[] = {nullptr};
  const char* overlong[] = {"99999999999999999999999"};
  TAVOMetric_struct outside{};
  outside.id = count;
  const TAVOMetric_struct* withNull[] = {list[2], nullptr};
  const TAVOMetric_struct* withOutside[] = {&outside};
  double t = 0, dt = 0;
  ExpectCodes({
      {"n 0", [&] { return tavo_SelectMetrics(const_cast<const TAVOMetric_struct**>(list), 0); }, TAVO_BAD_ARGUMENT},
      {"n negative", [&] { return tavo_SelectMetricsOnly(const_cast<const TAVOMetric_struct**>(list), -2); },
       TAVO_BAD_ARGUMENT},
      {"null record", [&] { return tavo_SelectMetrics(withNull, 2); }, TAVO_BAD_ARGUMENT},
      {"record outside", [&] { return tavo_SelectMetricsOnly(withOutside, 1); }, TAVO_BAD_ARGUMENT},
      {"id = count", [&] { return tavo_SelectMetricsByID(badIds, 2); }, TAVO_BAD_ARGUMENT},
      {"id -1", [&] { return tavo_SelectMetricsOnlyByID(negative, 1); }, TAVO_BAD_ARGUMENT},
      {"ids n negative", [&] { return tavo_SelectMetricsByID(ids, -1); }, TAVO_BAD_ARGUMENT},
      {"unknown name", [&] { return tavo_SelectMetricsByName(unknown, idsOut, 2); }, TAVO_BAD_ARGUMENT},
      {"null name", [&] { return tavo_SelectMetricsOnlyByName(nullName, idsOut, 1); }, TAVO_BAD_ARGUMENT},
      {"overlong digits", [&] { return tavo_SelectMetricsByName(overlong, idsOut, 1); }, TAVO_BAD_ARGUMENT},
      {"null idsOut", [&] { return tavo_SelectMetricsByName(names, nullptr, 1); }, TAVO_BAD_ARGUMENT},
      {"names n negative", [&] { return tavo_SelectMetricsByName(names, idsOut, -1); }, TAVO_BAD_ARGUMENT},
      {"Sample unselected", [&] { return tavo_Sample(&t, &dt); }, TAVO_WRONG_STATE},
      {"SampleInterval after no Only selection", [&] { return tavo_SampleInterval(&t, &dt, 0.0); }, TAVO_FAILURE},
  });
  EXPECT_EQ(idsOut[0], -5);
  EXPECT_EQ(fake.callCount("vsl_context_create"), 1u);
  EXPECT_EQ(fake.callCount("vsl_perfcounter_select"), 0u);
  for (int i = 0; i < count; ++i) EXPECT_NE(list[i]->status, 2) << i;
}

// The sampling call must match the selection kind.
TEST_F(KernelApi, SampleKindFollowsSelectionKind) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(busy, 0);
  double t = 0, dt = 0;

  ASSERT_EQ(tavo_SelectMetricsOnlyByID(&busy, 1), TAVO_OK);
  EXPECT_EQ(list[busy]->status, 2);
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_FAILURE);
  EXPECT_EQ(tavo_SampleInterval(&t, &dt, 0.0), TAVO_OK);

  const char* names[] = {"% Busy"};  // by display name
  int idsOut[1] = {-1};
  ASSERT_EQ(tavo_SelectMetricsByName(names, idsOut, 1), TAVO_OK);
  EXPECT_EQ(idsOut[0], busy);
  EXPECT_EQ(tavo_SampleInterval(&t, &dt, 0.0), TAVO_FAILURE);
  EXPECT_EQ(tavo_Sample(nullptr, nullptr), TAVO_OK);
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_GT(t, 1.6e9);  // the wall clock in seconds
}

// An interval no measurement can span is refused before anything is read or waited for; +infinity
// comes last, as it would have the backend wait a day.
TEST_F(KernelApi, IntervalThatIsNotANumberOfSecondsIsRefused) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_GE(busy, 0);
  ASSERT_EQ(tavo_SelectMetricsOnlyByID(&busy, 1), TAVO_OK);
  const auto reads = [&] {
    return fake.callCount("vsl_perfcounter_read") + fake.callCount("vsl_perfcounters_read");
  };
  const uint32_t readsBefore = reads();
  for (double interval : {NAN, -INFINITY, INFINITY}) {
    SCOPED_TRACE(interval);
    double t = -1, dt = -1;
    EXPECT_EQ(tavo_SampleInterval(&t, &dt, interval), TAVO_BAD_ARGUMENT);
    EXPECT_EQ(t, -1.0);
    EXPECT_EQ(dt, -1.0);
  }
  EXPECT_EQ(reads(), readsBefore);
  double t = 0, dt = 0;
  EXPECT_EQ(tavo_SampleInterval(&t, &dt, -1.0), TAVO_OK);  // already over: measured at once
  EXPECT_GT(reads(), readsBefore);
}

// Live values over the fake's counters agree with the offline calculator given the same counts: the
// two paths share the profile and must pair inputs with countables alike.
TEST_F(KernelApi, SampledValuesMatchTheOfflineCalculator) {
  const uint32_t kMaxFreq = 500000000;
  tavo_set_TAVOContext_MaxGpuFreq(kMaxFreq);
  for (int g = 0; g < kNumGroups; ++g) fake.setSlots(static_cast<uint32_t>(g), 64);
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);

  void* offline = nullptr;
  ASSERT_EQ(metricsapi_init("Corvane (TM) 640", nullptr, static_cast<int>(kMaxFreq), TAVOModeKERNEL, &offline), 0);
  // Every metric with inputs, a value for each of its countables.
  std::vector<int> wanted;
  std::vector<std::vector<TAVOCountable_struct>> inputs(static_cast<size_t>(count));
  for (int id = 0; id < count; ++id) {
    int n = 0;
    ASSERT_EQ(metricsapi_GetCountablesForMetric(offline, id, nullptr, &n), 0);
    if (n == 0 || list[id]->status != 0) continue;
    inputs[static_cast<size_t>(id)].resize(static_cast<size_t>(n));
    ASSERT_EQ(metricsapi_GetCountablesForMetric(offline, id, inputs[static_cast<size_t>(id)].data(), nullptr), 0);
    wanted.push_back(id);
  }
  ASSERT_FALSE(wanted.empty());
  ASSERT_EQ(tavo_SelectMetricsByID(wanted.data(), static_cast<int>(wanted.size())), TAVO_OK)
      << "every metric should fit in 64 slots per group";

  // Counters run on from the priming read (all 0): these raw values are the sample's deltas. With a
  // slot free in every group, the GPU clock is ALWAYSON 0: one second of it.
  auto rawValue = [](uint32_t group, uint32_t countable) {
    if (group == 27 && countable == 0) return static_cast<uint64_t>(19200000);
    return static_cast<uint64_t>(1000 + 37 * group + 11 * countable);
  };
  for (uint32_t g = 0; g < kNumGroups; ++g) {
    for (uint32_t c = 0; c < 128; ++c) fake.setValue(g, c, rawValue(g, c));
  }
  double t = 0, dt = 0;
  ASSERT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_DOUBLE_EQ(dt, 1.0);

  int compared = 0;
  for (int id : wanted) {
    SCOPED_TRACE(list[id]->key);
    if (list[id]->status != 2) continue;
    std::vector<TAVOCountable_struct>& in = inputs[static_cast<size_t>(id)];
    for (TAVOCountable_struct& c : in) {
      c.value = static_cast<double>(rawValue(c.block->id, c.id));
    }
    const double expected = metricsapi_GetMetricValue(offline, id, in.data(), static_cast<int>(in.size()), dt);
    if (isnan(expected)) {
      EXPECT_TRUE(isnan(list[id]->value));
    } else {
      EXPECT_DOUBLE_EQ(list[id]->value, expected);
    }
    ++compared;
  }
  EXPECT_GT(compared, 3);
  metricsapi_destroy(offline);
}

// A new selection rebuilds the backend and the catalogue; the listed records and their strings stay.
TEST_F(KernelApi, ReselectionRebuildsAndKeepsRecords) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  ASSERT_GE(busy, 0);
  ASSERT_GE(clocks, 0);
  std::vector<const char*> pointers;
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    pointers.push_back(list[i]->name);
    texts.push_back(std::string(list[i]->name) + "|" + list[i]->description + "|" + list[i]->key);
  }

  ASSERT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_OK);
  EXPECT_TRUE(fake.isSelected(1, 6));  // RBBM 6
  const TAVOMetric_struct* second[] = {list[clocks]};
  ASSERT_EQ(tavo_SelectMetrics(second, 1), TAVO_OK);
  EXPECT_EQ(fake.callCount("vsl_context_create"), 2u);
  EXPECT_FALSE(fake.isSelected(1, 6));  // the old context's selections went with it
  EXPECT_TRUE(fake.isSelected(0, 0));   // CP 0
  EXPECT_EQ(list[clocks]->status, 2);
  EXPECT_EQ(list[busy]->status, 0);  // the new catalogue's status

  int again = 0;
  EXPECT_EQ(tavo_ListAvailableMetrics(&again), list);
  ASSERT_EQ(again, count);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(list[i]->name, pointers[static_cast<size_t>(i)]);
    EXPECT_EQ(std::string(list[i]->name) + "|" + list[i]->description + "|" + list[i]->key,
              texts[static_cast<size_t>(i)]);
  }
  double t = 0, dt = 0;
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_EQ(fake.misuseCount(), 0u);
}

TEST_F(KernelApi, FailedReselectionLeavesNothingSelected) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_OK);
  fake.fail("vsl_context_create", 1);
  EXPECT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_FAILURE);
  double t = 0, dt = 0;
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_NOT_CREATED);
  EXPECT_EQ(tavo_ListAvailableMetrics(nullptr), nullptr);
  fake.fail("vsl_context_create", 0);
  ASSERT_NE(CreateAndList().list, nullptr);
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_WRONG_STATE);
  ASSERT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_OK);
  EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_EQ(fake.misuseCount(), 0u);
}

// The records and their strings outlive a re-selection that could not rebuild the library, and the
// listing a later creation makes, until tavo_Destroy.
TEST_F(KernelApi, RecordsOutliveAFailedReselection) {
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  std::vector<std::string> texts;
  auto textOf = [](const TAVOMetric_struct& m) {
    return std::to_string(m.id) + "|" + m.name + "|" + m.description + "|" + m.key;
  };
  for (int i = 0; i < count; ++i) texts.push_back(textOf(*list[i]));
  auto expectUnchanged = [&] {
    EXPECT_EQ(list[count], nullptr);
    for (int i = 0; i < count; ++i) EXPECT_EQ(textOf(*list[i]), texts[static_cast<size_t>(i)]) << i;
  };

  ASSERT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_OK);
  fake.fail("vsl_context_create", 1);
  ASSERT_EQ(tavo_SelectMetricsByID(&clocks, 1), TAVO_FAILURE);
  expectUnchanged();
  EXPECT_EQ(tavo_SelectMetricsByID(&busy, 1), TAVO_NOT_CREATED);  // the failed state as it was

  fake.fail("vsl_context_create", 0);
  const tavotest::Listed again = CreateAndList();
  ASSERT_NE(again.list, nullptr);
  ASSERT_EQ(tavo_SelectMetricsByID(&again.busy, 1), TAVO_OK);
  ASSERT_EQ(tavo_SelectMetricsByID(&again.clocks, 1), TAVO_OK);
  expectUnchanged();
  EXPECT_EQ(fake.misuseCount(), 0u);
}

// Validation failure still selects: the statuses say which metric failed.
TEST_F(KernelApi, MetricThatDoesNotFitFailsValidation) {
  // No slot for ALWAYSON, so the GPU clock is RBBM 1, which takes RBBM's only slot.
  fake.setSlots(27, 0);
  fake.setSlots(1, 1);
  const auto [list, count, busy, clocks] = CreateAndList();
  ASSERT_NE(list, nullptr);
  const int both[] = {clocks, busy};
  EXPECT_EQ(tavo_SelectMetricsByID(both, 2), TAVO_FAILURE);
  EXPECT_EQ(list[busy]->status, 3);
  EXPECT_EQ(list[clocks]->status, 2);
  fake.setValue(0, 0, 5000);
  fake.setValue(1, 1, 19200000 / 2);
  double t = 0, dt = 0;
  ASSERT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
  EXPECT_DOUBLE_EQ(dt, 0.5);
  EXPECT_DOUBLE_EQ(list[clocks]->value, 10000.0);
  EXPECT_EQ(list[busy]->value, 0.0);  // never evaluated
}

// The frequency override takes effect at the next creation. Without any frequency the utilisation
// metric cannot be computed; being invalid, it fails every validation, yet the selection stands.
TEST_F(KernelApi, FrequencyOverrideAppliesAtNextCreate) {
  for (uint32_t frequency : {0u, kMaxGpuFreq}) {
    SCOPED_TRACE(frequency);
    tavo_set_TAVOContext_MaxGpuFreq(frequency);
    const auto [list, count, busy, clocks] = CreateAndList();
    ASSERT_NE(list, nullptr);
    const int utilization = IdOf(list, "GPU_PERCENT_UTILIZATION");
    ASSERT_GE(utilization, 0);
    EXPECT_EQ(list[utilization]->status, frequency ? 0 : 4);
    EXPECT_EQ(tavo_SelectMetricsByID(&busy, 1), frequency ? TAVO_OK : TAVO_FAILURE);
    EXPECT_EQ(list[busy]->status, 2);
    double t = 0, dt = 0;
    EXPECT_EQ(tavo_Sample(&t, &dt), TAVO_OK);
    tavo_Destroy();
  }
}

TEST_F(KernelApi, ResetDeselectsEveryCountableNTimes) {
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
  EXPECT_EQ(tavo_Reset(3), TAVO_OK);
  EXPECT_EQ(fake.deselectCount(0, 0), 3u);
  EXPECT_EQ(fake.deselectCount(10, 5), 3u);
}

TEST_F(KernelApi, InfoReportsModeAndBlockingPipe) {
  uint32_t version = 0;
  ASSERT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
  struct Case {
    const char* value;  // null: unset
    uint32_t expected;
  } cases[] = {{"12", 12}, {"12a", 0}, {"", 0}, {nullptr, 0}, {"4294967298", 2}, {"-1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("TAVO_BLOCKING_PIPE", c.value, 1);
    } else {
      unsetenv("TAVO_BLOCKING_PIPE");
    }
    TAVOInfo_struct info{};
    info.blockingPipe = 99;
    EXPECT_EQ(tavo_Info(&info), TAVO_NOT_SUPPORTED);  // the kernel backend has no information strings
    EXPECT_EQ(info.mode, TAVOModeKERNEL);
    EXPECT_EQ(info.blockingPipe, c.expected);
  }
}

TEST(Envar, PrintsValueOrUnset) {
  setenv("TAVO_TEST_ENVAR", "7 x", 1);
  unsetenv("TAVO_TEST_UNSET");
  testing::internal::CaptureStdout();
  api::Envar("TAVO_TEST_ENVAR").print();
  api::Envar("TAVO_TEST_UNSET").print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "envar TAVO_TEST_ENVAR \"7 x\"\nenvar TAVO_TEST_UNSET unset\n");
  EXPECT_EQ(api::Envar("TAVO_TEST_ENVAR").toUnsigned(), 0u);
}

// The block maps of the device the kernel backend found from the fake's chip id.
TEST_F(KernelApi, BlockMapsOfTheDevice) {
  struct Case {
    uint32_t chip;
    bool toGl;  // tavo_get_GLMapped_BlockId, else tavo_get_KVSLMapped_BlockId
    int in;
    int expected;
    uint32_t out;
  } cases[] = {
      {kChip640, true, 25, TAVO_OK, 14},     {kChip530, true, 25, TAVO_OK, 8},
      {kChip640, true, 0, TAVO_OK, 0},       {kChip640, true, 12, TAVO_FAILURE, kNone},
      {kChip640, true, 28, TAVO_FAILURE, kNone}, {kChip430, true, 0, TAVO_FAILURE, kNone},
      {kChip640, false, 14, TAVO_OK, 25},    {kChip530, false, 8, TAVO_OK, 25},
      {kChip640, false, -1, TAVO_FAILURE, kNone}, {kChip640, false, 19, TAVO_FAILURE, kNone},
      {kChip430, false, 0, TAVO_FAILURE, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("chip " + std::to_string(c.chip) + (c.toGl ? " to GL " : " to kernel ") + std::to_string(c.in));
    fake.setChipId(c.chip);
    uint32_t version = 0;
    ASSERT_EQ(tavo_Create(TAVOModeKERNEL, &version), TAVO_OK);
    uint32_t out = 1234;
    EXPECT_EQ(c.toGl ? tavo_get_GLMapped_BlockId(static_cast<uint32_t>(c.in), &out)
                     : tavo_get_KVSLMapped_BlockId(c.in, &out),
              c.expected);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(tavo_get_GLMapped_BlockId(0, nullptr), TAVO_BAD_ARGUMENT);
    EXPECT_EQ(tavo_get_KVSLMapped_BlockId(0, nullptr), TAVO_BAD_ARGUMENT);
    tavo_Destroy();
  }
}

// Mesa's GL stack runs for real but has no performance-monitor extension: the GL backend finds no
// blocks and no known GPU, so no profile loads and the creation fails cleanly.
TEST(GlApi, MesaHasNoCountersSoCreateFails) {
  uint32_t version = 0;
  EXPECT_EQ(tavo_Create(TAVOModeGL, &version), TAVO_FAILURE);
  EXPECT_EQ(version, 8u);
  TAVOInfo_struct info{};
  EXPECT_EQ(tavo_Info(&info), TAVO_NOT_CREATED);
  EXPECT_EQ(tavo_Reset(1), TAVO_NOT_CREATED);
  EXPECT_EQ(tavo_Create(TAVOModeGL, &version), TAVO_FAILURE);  // tried again, not taken as created
}

}  // namespace
