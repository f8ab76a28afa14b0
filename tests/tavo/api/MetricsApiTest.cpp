// The offline metric calculator end to end, on the real family profiles.
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "tools/tavo/src/api/TavoApi.h"

namespace {

// 600 MHz, in hertz.
constexpr int kMaxGpuFreq = 600000000;
// Metric ids shared by the family-500 and family-600 profiles.
constexpr int kClocksPerSecond = 1;  // CP[0] / dt
// The order of the inputs matters, as values are paired by position: RBBM 50 and CP 200 give 25.
constexpr int kPercentBusy = 2;      // RBBM[6] / CP[0], as a percentage

// Holds one calculator handle for the length of a test. The constructor can't fail an assertion
// for the test, so each test checks rc before it uses the handle. A test that destroys the handle
// early must set it to null, or the destructor would destroy it again.
struct Handle {
  explicit Handle(const char* device, uint32_t mode = TAVOModeKERNEL) {
    rc = metricsapi_init(device, &version, kMaxGpuFreq, mode, &handle);
  }
  ~Handle() { metricsapi_destroy(handle); }
  void* handle = nullptr;
  uint32_t version = 0;
  // Neither the 0 of success nor the -1 of a refusal.
  int rc = -99;
};

// Asks for the count first, then has an array of that size filled. The values start at zero for
// the caller to set. The expectations here do not stop the test, and a failed count gives an empty
// vector, so callers assert the size before they index.
std::vector<TAVOCountable_struct> CountablesOf(void* handle, int metric) {
  int n = -1;
  EXPECT_EQ(metricsapi_GetCountablesForMetric(handle, metric, nullptr, &n), 0);
  std::vector<TAVOCountable_struct> out(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) {
    // The count pointer may be null once the size is known.
    EXPECT_EQ(metricsapi_GetCountablesForMetric(handle, metric, out.data(), nullptr), 0);
  }
  return out;
}

// A refusal still reports the version, but must not write the handle: a caller's old pointer stays
// as it was.
TEST(MetricsApiInit, RefusesWithoutTouchingTheHandle) {
  struct Case {
    const char* device;
    int maxGpuFreq;
    bool withHandle;
  } cases[] = {
      {"Corvane (TM) 640", 0, true},        // no frequency
      {"Corvane (TM) 640", -1, true},       // would read as 4294967295 Hz
      {"Corvane (TM) 640", INT_MIN, true},
      {"Corvane (TM) 640", kMaxGpuFreq, false},
      {"Corvane (TM) 640 ", kMaxGpuFreq, true},  // not an exact renderer string
      {"c640", kMaxGpuFreq, true},
      {"Corvane (TM) 641", kMaxGpuFreq, true},
      {nullptr, kMaxGpuFreq, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device ? c.device : "(null)") + " at " + std::to_string(c.maxGpuFreq));
    // An arbitrary non-null address that is compared and never dereferenced; a null start would
    // hide a handle being reset to null.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* handle = sentinel;
    uint32_t version = 0;
    EXPECT_EQ(metricsapi_init(c.device, &version, c.maxGpuFreq, TAVOModeKERNEL, c.withHandle ? &handle : nullptr), -1);
    EXPECT_EQ(version, 5u);
    EXPECT_EQ(handle, sentinel);
  }
  metricsapi_destroy(nullptr);  // harmless
}

// Which block each input of a metric lands in depends on the numbering: the counter group to enable is
// the block record's id.
TEST(MetricsApiCountables, FilledPerFamilyAndNumbering) {
  struct Case {
    const char* device;
    uint32_t mode;
    const char* key;
    std::vector<std::pair<std::string, uint32_t>> blocks;  // name and id of each input's block
    // The expected countable id of each input, in the same order as blocks.
    std::vector<uint32_t> ids;
  } cases[] = {
      {"Corvane (TM) 640", TAVOModeKERNEL, "PERCENT_BUSY", {{"RBBM", 1}, {"CP", 0}}, {6, 0}},
      {"C640", TAVOModeGL, "% Busy", {{"RBBM", 1}, {"CP", 0}}, {6, 0}},
      {"Corvane (TM) 530", TAVOModeGL, "PERCENT_TEXTURE_L2_MISS", {{"UCHE", 9}, {"UCHE", 9}}, {4, 9}},
      {"Corvane (TM) 530", TAVOModeKERNEL, "PERCENT_TEXTURE_L2_MISS", {{"UCHE", 8}, {"UCHE", 8}}, {4, 9}},
      {"Corvane (TM) 640", TAVOModeGL, "PERCENT_TEXTURE_L2_MISS", {{"UCHE", 8}, {"UCHE", 8}}, {4, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.key + " mode " + std::to_string(c.mode));
    Handle h(c.device, c.mode);
    ASSERT_EQ(h.rc, 0);
    EXPECT_EQ(h.version, 5u);

    // Starts at a wrong value, so the comparison below shows that the call wrote the count.
    uint32_t n = 99;
    ASSERT_EQ(metricsapi_GetCountablesForMetricByKey(h.handle, c.key, nullptr, &n), 0);
    ASSERT_EQ(n, c.ids.size());
    // The caller's fields stay as the caller left them.
    TAVOCountable_struct preset{};
    preset.value = 42.5;
    preset.valid = 7;
    preset.reserved[3] = 0xAB;
    std::vector<TAVOCountable_struct> out(n, preset);
    // Asks for records and count in one call, the combination CountablesOf does not use.
    uint32_t again = 0;
    ASSERT_EQ(metricsapi_GetCountablesForMetricByKey(h.handle, c.key, out.data(), &again), 0);
    EXPECT_EQ(again, n);
    for (size_t j = 0; j < n; ++j) {
      SCOPED_TRACE(j);
      EXPECT_EQ(out[j].id, c.ids[j]);
      ASSERT_NE(out[j].block, nullptr);
      EXPECT_STREQ(out[j].block->name, c.blocks[j].first.c_str());
      EXPECT_EQ(out[j].block->id, c.blocks[j].second);
      // Ids count from 0 within a block, so the block must hold more countables than the id: id 6
      // needs at least 7.
      EXPECT_GT(out[j].block->numCountables, c.ids[j]);
      EXPECT_EQ(out[j].block->numCounters, 0u);
      EXPECT_EQ(out[j].block->reserved[0], nullptr);
      ASSERT_NE(out[j].name, nullptr);
      EXPECT_EQ(out[j].rangeMin, 0.0);
      // A double can't hold 2^64 - 1, so this literal rounds to 2^64, and so must the reported
      // maximum.
      EXPECT_EQ(out[j].rangeMax, 18446744073709551615.0);
      EXPECT_EQ(out[j].temporary, 0u);
      EXPECT_EQ(out[j].value, 42.5);
      EXPECT_EQ(out[j].valid, 7);
      EXPECT_EQ(out[j].reserved[3], 0xAB);
    }
  }
}

// Every refusal sets the count to 0, which is why it is put back to 5 before each call.
TEST(MetricsApiCountables, UnknownMetricsReportNone) {
  Handle h("Corvane (TM) 640");
  ASSERT_EQ(h.rc, 0);
  int count = 5;
  EXPECT_EQ(metricsapi_GetCountablesForMetric(h.handle, -1, nullptr, &count), -1);
  EXPECT_EQ(count, 0);
  count = 5;
  EXPECT_EQ(metricsapi_GetCountablesForMetric(h.handle, 100000, nullptr, &count), -1);
  EXPECT_EQ(count, 0);
  // The last key differs from a real one in case only, so the lookup is case-sensitive.
  for (const char* key : {"NO_SUCH_METRIC", "", "percent_busy"}) {
    uint32_t n = 5;
    EXPECT_EQ(metricsapi_GetCountablesForMetricByKey(h.handle, key, nullptr, &n), -1) << key;
    EXPECT_EQ(n, 0u);
  }
  uint32_t n = 5;
  EXPECT_EQ(metricsapi_GetCountablesForMetricByKey(h.handle, nullptr, nullptr, &n), -1);
  EXPECT_EQ(n, 0u);
  // No handle: nothing to look in.
  n = 5;
  EXPECT_EQ(metricsapi_GetCountablesForMetricByKey(nullptr, "PERCENT_BUSY", nullptr, &n), -1);
  EXPECT_EQ(n, 0u);
  count = 5;
  EXPECT_EQ(metricsapi_GetCountablesForMetric(nullptr, kPercentBusy, nullptr, &count), -1);
  EXPECT_EQ(count, 0);
  // A label needs nothing.
  count = 5;
  // The count is 0 as for an unknown metric; only the return code tells the two apart.
  EXPECT_EQ(metricsapi_GetCountablesForMetric(h.handle, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 0);
}

// Values go in as doubles and are counted as u64, saturating; the results are the formulas' own.
TEST(MetricsApiValue, FromSuppliedCountables) {
  // Rounds to 2^64 as a double, which is why the saturated results and the input
  // 18446744073709551616.0 compare equal to it.
  const double kMaxCount = 18446744073709551615.0;
  struct Case {
    const char* device;
    int metric;
    std::vector<double> values;
    double dt;
    // For clocks per second the count is cut to a whole number before the division: 123.9 becomes
    // 123, and 1000 over 0.5 s gives 2000. Negative and NaN inputs count as 0. For the overshoot,
    // 204 / 200 would be 102 %.
    double expected;
  } cases[] = {
      {"Corvane (TM) 640", kPercentBusy, {50, 200}, 1.0, 25.0},
      {"Corvane (TM) 530", kPercentBusy, {50, 200}, 1.0, 25.0},
      {"Corvane (TM) 530", kPercentBusy, {204, 200}, 1.0, 100.0},  // a small overshoot reads as 100 %
      {"Corvane (TM) 640", kClocksPerSecond, {1000}, 0.5, 2000.0},
      {"Corvane (TM) 640", kClocksPerSecond, {123.9}, 1.0, 123.0},
      {"Corvane (TM) 640", kClocksPerSecond, {-5.0}, 1.0, 0.0},
      {"Corvane (TM) 640", kClocksPerSecond, {std::numeric_limits<double>::quiet_NaN()}, 1.0, 0.0},
      {"Corvane (TM) 640", kClocksPerSecond, {1e30}, 1.0, kMaxCount},
      {"Corvane (TM) 640", kClocksPerSecond, {18446744073709551616.0}, 1.0, kMaxCount},
      {"Corvane (TM) 640", kClocksPerSecond, {std::numeric_limits<double>::infinity()}, 1.0, kMaxCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " metric " + std::to_string(c.metric) + " first value " +
                 std::to_string(c.values[0]));
    Handle h(c.device);
    ASSERT_EQ(h.rc, 0);
    std::vector<TAVOCountable_struct> in = CountablesOf(h.handle, c.metric);
    ASSERT_EQ(in.size(), c.values.size());
    // Only the value is replaced; id and block stay as the calculator filled them.
    for (size_t i = 0; i < in.size(); ++i) in[i].value = c.values[i];
    const int n = static_cast<int>(in.size());
    EXPECT_DOUBLE_EQ(metricsapi_GetMetricValue(h.handle, c.metric, in.data(), n, c.dt), c.expected);
  }
}

// The ByKey calls accept the key as well as the display name, and 30 / 120 gives 25 through
// either. The error values are the same as for a lookup by id.
TEST(MetricsApiValue, ByKeyAndDisplayName) {
  Handle h("C640");
  ASSERT_EQ(h.rc, 0);
  std::vector<TAVOCountable_struct> in = CountablesOf(h.handle, kPercentBusy);
  ASSERT_EQ(in.size(), 2u);
  in[0].value = 30;
  in[1].value = 120;
  EXPECT_DOUBLE_EQ(metricsapi_GetMetricValueByKey(h.handle, "PERCENT_BUSY", in.data(), 2, 1.0), 25.0);
  EXPECT_DOUBLE_EQ(metricsapi_GetMetricValueByKey(h.handle, "% Busy", in.data(), 2, 1.0), 25.0);
  EXPECT_EQ(metricsapi_GetMetricValueByKey(h.handle, "NO_SUCH_METRIC", in.data(), 2, 1.0), -2.0);
  EXPECT_EQ(metricsapi_GetMetricValueByKey(h.handle, nullptr, in.data(), 2, 1.0), -2.0);
  EXPECT_EQ(metricsapi_GetMetricValueByKey(h.handle, "PERCENT_BUSY", nullptr, 2, 1.0), -3.0);
  EXPECT_EQ(metricsapi_GetMetricValueByKey(h.handle, "PERCENT_BUSY", in.data(), 0, 1.0), -4.0);
}

// Errors come back in place of a value, one number per cause: -2 for an unknown metric or no
// handle, -3 for no inputs, -4 for a count below 1, -1 for a count the metric does not take.
TEST(MetricsApiValue, ErrorValues) {
  Handle h("Corvane (TM) 640");
  ASSERT_EQ(h.rc, 0);
  int count = 0;
  ASSERT_EQ(metricsapi_GetCountablesForMetric(h.handle, kPercentBusy, nullptr, &count), 0);
  // Four records, so that even the case with a count of 3 stays inside the array.
  std::vector<TAVOCountable_struct> in(4);
  struct Case {
    int metric;
    const TAVOCountable_struct* in;
    int n;
    double expected;
  } cases[] = {
      {-1, in.data(), 2, -2.0},
      {100000, in.data(), 2, -2.0},
      {kPercentBusy, nullptr, 2, -3.0},
      {kPercentBusy, in.data(), 0, -4.0},
      {kPercentBusy, in.data(), -3, -4.0},
      {kPercentBusy, in.data(), 1, -1.0},  // not the metric's number of inputs
      {kPercentBusy, in.data(), 3, -1.0},
      {0, in.data(), 1, -1.0},             // a label has no inputs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("metric " + std::to_string(c.metric) + " n " + std::to_string(c.n));
    EXPECT_EQ(metricsapi_GetMetricValue(h.handle, c.metric, c.in, c.n, 1.0), c.expected);
  }
  // The count is the metric's real one here, so the missing handle is the only thing wrong.
  EXPECT_EQ(metricsapi_GetMetricValue(nullptr, kPercentBusy, in.data(), count, 1.0), -2.0);  // no handle
  EXPECT_EQ(metricsapi_GetMetricValueByKey(nullptr, "PERCENT_BUSY", in.data(), count, 1.0), -2.0);
}

// The caller's records end where readable memory ends, so any read past them faults in every build.
class GuardedInputs {
 public:
  static constexpr size_t kCount = 2;
  GuardedInputs() {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    // Stored before the protection is changed, so the destructor unmaps the pages even if that
    // step fails.
    memory = static_cast<char*>(base);
    if (mprotect(memory + page, page, PROT_NONE) != 0) return;
    // Steps back kCount whole records from the page boundary. The boundary is page-aligned and the
    // step a multiple of the record size, so the records are aligned too.
    records = reinterpret_cast<TAVOCountable_struct*>(memory + page) - kCount;
    for (size_t i = 0; i < kCount; ++i) records[i] = TAVOCountable_struct{};
  }
  ~GuardedInputs() {
    if (memory) munmap(memory, 2 * page);
  }
  // A copy would unmap the same pages a second time.
  GuardedInputs(const GuardedInputs&) = delete;
  GuardedInputs& operator=(const GuardedInputs&) = delete;

  TAVOCountable_struct* records = nullptr;  // kCount of them, the last one against the guard page

 private:
  size_t page = 0;
  char* memory = nullptr;
};

// A count larger than the caller's array is answered from the count alone: the metric's -1.0 when it is
// not the metric's number of inputs, -4.0 when below 1, and the array is never read.
TEST(MetricsApiValue, CountIsCheckedBeforeTheInputsAreRead) {
  Handle h("Corvane (TM) 640");
  ASSERT_EQ(h.rc, 0);
  GuardedInputs in;
  ASSERT_NE(in.records, nullptr);
  // The guard only proves something if the metric takes exactly as many inputs as there are
  // records.
  ASSERT_EQ(CountablesOf(h.handle, kPercentBusy).size(), GuardedInputs::kCount);
  // Only the values are set; id and block stay zero, so the result of 25 also shows that inputs
  // are matched by position.
  in.records[0].value = 50;
  in.records[1].value = 200;
  struct Case {
    int n;
    double expected;
  } cases[] = {
      {3, -1.0}, {100000, -1.0}, {INT_MAX, -1.0}, {-1, -4.0}, {INT_MIN, -4.0},
      {2, 25.0},  // the array holds exactly what the metric needs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n " + std::to_string(c.n));
    EXPECT_EQ(metricsapi_GetMetricValue(h.handle, kPercentBusy, in.records, c.n, 1.0), c.expected);
    // The lookup by key must check the count just as early as the lookup by id.
    EXPECT_EQ(metricsapi_GetMetricValueByKey(h.handle, "PERCENT_BUSY", in.records, c.n, 1.0), c.expected);
  }
}

// Handles are independent: one per counter mode, each with its own block records.
TEST(MetricsApiHandles, IndependentPerMode) {
  Handle gl("Corvane (TM) 530", TAVOModeGL);
  Handle kernel("Corvane (TM) 530", TAVOModeKERNEL);
  ASSERT_EQ(gl.rc, 0);
  ASSERT_EQ(kernel.rc, 0);
  std::vector<TAVOCountable_struct> a = CountablesOf(gl.handle, kPercentBusy);
  std::vector<TAVOCountable_struct> b = CountablesOf(kernel.handle, kPercentBusy);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  // Same device and metric, yet separate records, so neither handle hands out the other's.
  EXPECT_NE(a[0].block, b[0].block);
  metricsapi_destroy(gl.handle);
  // Keeps the destructor of gl from destroying the handle a second time.
  gl.handle = nullptr;
  // The other handle's records outlive the first handle.
  EXPECT_STREQ(b[0].block->name, "RBBM");
  // The surviving handle must still calculate as well: 10 / 40 gives 25.
  b[0].value = 10;
  b[1].value = 40;
  EXPECT_DOUBLE_EQ(metricsapi_GetMetricValue(kernel.handle, kPercentBusy, b.data(), 2, 1.0), 25.0);
}

// Creation succeeds for this family and prints a notice, but none of its metrics has inputs.
// Capturing has to start before the handle is made, since the notice is printed during creation.
TEST(MetricsApiFamily300, NoDefaultBlocksSoNoInputs) {
  testing::internal::CaptureStdout();
  Handle h("Corvane (TM) 330");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(h.rc, 0);
  EXPECT_NE(out.find("Default blocks not supported"), std::string::npos) << out;
  int metrics = 0;
  // Walks the ids up from 0 until one is unknown, which relies on the ids having no gaps.
  for (int id = 0;; ++id) {
    int count = -1;
    if (metricsapi_GetCountablesForMetric(h.handle, id, nullptr, &count) != 0) break;
    EXPECT_EQ(count, 0) << id;
    ++metrics;
  }
  // More than one metric means that id 1, used below, exists.
  EXPECT_GT(metrics, 1);
  TAVOCountable_struct in{};
  // The metric is known but takes no inputs, so one input is a wrong count: -1, not the -2 of an
  // unknown metric.
  EXPECT_EQ(metricsapi_GetMetricValue(h.handle, 1, &in, 1, 1.0), -1.0);
}

}  // namespace
