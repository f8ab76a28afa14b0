// Fuzz entry for the offline metric calculator's exported functions, with everything a caller hands
// them taken from the input: the device string, mode and maximum frequency of metricsapi_init, then a
// sequence of countable and value queries by metric index or key, with the caller's counts, values and
// periods. Every array handed over is sized exactly as the call's contract says, so a read or write past
// it is a heap overflow the sanitizer reports.
//
// Input (MetricsApiInput below): the device (a byte below 0xF0 picks a known name, else a byte count and
// the text), the mode byte, the 4-byte frequency, then operations until the input ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tavo/src/api/TavoApi.h"
#include "tests/fuzz/MetricsApiInput.h"

namespace {

using lumagrid::fuzz::MetricsApiInput;

void Touch(const TAVOCountable_struct& c, size_t* sum) {
  *sum += c.id + (c.name != nullptr ? std::strlen(c.name) : 0) + c.temporary;
  if (c.block != nullptr) *sum += c.block->id + c.block->numCountables + (c.block->name ? std::strlen(c.block->name) : 0);
}

// The countables of one metric by both calls of the contract: count first, then the caller-sized array.
template <typename Query>
std::vector<TAVOCountable_struct> Countables(Query query, size_t* sum) {
  int count = -1;
  if (query(nullptr, &count) != 0) {
    if (count != 0) abort();  // a refused query reports no countables
    return {};
  }
  if (count < 0 || count > 4096) abort();
  std::vector<TAVOCountable_struct> out(static_cast<size_t>(count));
  if (count > 0 && query(out.data(), nullptr) != 0) abort();
  for (const auto& c : out) Touch(c, sum);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MetricsApiInput in(data, size);
  const std::string device = in.Device();
  const uint32_t mode = in.Byte();
  const int maxGpuFreq = static_cast<int>(in.Word());
  void* handle = nullptr;
  uint32_t version = 0;
  if (metricsapi_init(device.c_str(), &version, maxGpuFreq, mode, &handle) != 0) {
    if (handle != nullptr) abort();
    handle = nullptr;  // the queries below then run on no handle, which they must refuse
  }
  size_t sum = 0;
  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    void* h = (op & 0x80) != 0 ? nullptr : handle;
    const bool byKey = (op & 1) != 0;
    const int index = static_cast<int16_t>(in.Half());
    const std::string key = byKey ? in.Key() : std::string();
    std::vector<TAVOCountable_struct> countables =
        byKey ? Countables(
                    [&](TAVOCountable_struct* out, int* count) {
                      uint32_t n = 0;
                      const int rc = metricsapi_GetCountablesForMetricByKey(h, key.c_str(), out, count ? &n : nullptr);
                      if (count) *count = static_cast<int>(n);
                      return rc;
                    },
                    &sum)
              : Countables([&](TAVOCountable_struct* out, int* count) {
                  return metricsapi_GetCountablesForMetric(h, index, out, count);
                }, &sum);
    if ((op & 2) == 0) continue;
    // The caller's own count of values, which need not match the metric's.
    const size_t n = (op & 4) != 0 ? in.Byte() % 16 : countables.size();
    std::vector<TAVOCountable_struct> values(n);
    for (size_t i = 0; i < n; ++i) {
      if (i < countables.size()) values[i] = countables[i];
      values[i].value = in.Double();
      values[i].valid = 1;
    }
    const double dt = in.Double();
    const TAVOCountable_struct* given = (op & 8) != 0 ? nullptr : (n == 0 ? nullptr : values.data());
    const double v = byKey ? metricsapi_GetMetricValueByKey(h, key.c_str(), given, static_cast<int>(n), dt)
                           : metricsapi_GetMetricValue(h, index, given, static_cast<int>(n), dt);
    sum += v > 0 ? 1 : 0;
  }
  metricsapi_destroy(handle);
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
