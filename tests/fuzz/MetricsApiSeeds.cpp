// Seeds of the offline metric calculator: a handle per family (renderer strings and model codes), the
// countables and values of well-known metrics by index and by key, and the caller's mistakes: too few
// values, no values, negative, NaN and huge values, zero and negative periods, unknown keys and indices,
// refused devices and frequencies, and queries on no handle.
#include <limits>

#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/MetricsApiInput.h"

namespace lumagrid::fuzz {
namespace {

constexpr uint8_t kByKey = 1, kValue = 2, kOwnCount = 4, kNoValues = 8, kNoHandle = 0x80;
constexpr uint32_t kFreq = 600000000;

MetricsApiInputWriter Init(uint8_t device, uint8_t mode = 2, uint32_t freq = kFreq) {
  MetricsApiInputWriter w;
  w.Byte(device).Byte(mode).Word(freq);
  return w;
}

// A value query by index with the metric's own count of values.
void ValueByIndex(MetricsApiInputWriter& w, uint16_t index, std::initializer_list<double> values, double dt) {
  w.Byte(kValue).Half(index);
  for (double v : values) w.Double(v);
  w.Double(dt);
}

}  // namespace

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint8_t device = 0; device < 9; ++device) {
    MetricsApiInputWriter w = Init(device, device % 3);
    for (uint16_t index = 0; index < 6; ++index) w.Byte(0).Half(index);
    ValueByIndex(w, 1, {1000}, 0.5);
    ValueByIndex(w, 2, {50, 200}, 1.0);
    w.Byte(kByKey | kValue).Half(0).Byte(0).Double(50).Double(200).Double(1.0);  // PERCENT_BUSY
    seeds.push_back({"device" + std::to_string(device), w.Bytes()});
  }
  {
    MetricsApiInputWriter w = Init(0);
    w.Byte(kValue | kOwnCount).Half(2).Byte(1).Double(50).Double(1.0);              // one value of two
    w.Byte(kValue | kOwnCount).Half(2).Byte(15);                                     // more than it needs
    for (int i = 0; i < 15; ++i) w.Double(i * 1e18);
    w.Double(0.0);
    w.Byte(kValue | kNoValues).Half(1).Double(0).Double(1.0);                        // no array
    w.Byte(kValue | kOwnCount).Half(1).Byte(0).Double(1.0);                          // no count
    ValueByIndex(w, 1, {-5.0}, -1.0);
    ValueByIndex(w, 1, {nan}, nan);
    ValueByIndex(w, 1, {1e300}, 1e-300);
    ValueByIndex(w, 1, {18446744073709551616.0}, 0.0);
    w.Byte(0).Half(0x7FFF).Byte(0).Half(0x8000);                                     // indices out of range
    w.Byte(kByKey).Half(0).Text("NO_SUCH_METRIC").Byte(kByKey).Half(0).Byte(5);      // unknown key, label key
    w.Byte(kByKey | kValue | kOwnCount).Half(0).Text("PERCENT_BUSY").Byte(1).Double(7).Double(1);
    w.Byte(kNoHandle | kValue).Half(1).Double(1).Double(1);
    seeds.push_back({"caller_mistakes", w.Bytes()});
  }
  seeds.push_back({"refused_device", Init(9).Byte(kValue).Half(1).Double(1).Double(1).Bytes()});
  seeds.push_back({"text_device", MetricsApiInputWriter().Text("Corvane (TM) 618").Byte(2).Word(kFreq).Byte(0).Half(3).Bytes()});
  seeds.push_back({"no_frequency", Init(0, 2, 0).Byte(0).Half(1).Bytes()});
  seeds.push_back({"negative_frequency", Init(1, 0, 0x80000000u).Byte(0).Half(1).Bytes()});
  seeds.push_back({"odd_mode", Init(2, 0xFF).Byte(kValue).Half(1).Double(5).Double(1).Bytes()});
  return seeds;
}

}  // namespace lumagrid::fuzz
