// The byte layout of the metric calculator target's input, shared by the entry and its seeds: reads
// that run out of bytes yield zeros and empty strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumagrid::fuzz {

// Renderer strings and model codes the device byte picks from (a few valid, a few near misses).
inline const char* const kMetricsApiDevices[] = {
    "Corvane (TM) 640", "Corvane (TM) 530", "Corvane (TM) 430", "Corvane (TM) 330", "Corvane (TM) 205",
    "Corvane (TM) 521", "Corvane (TM) 660", "C640",             "C418",             "Corvane (TM) 641",
    "Corvane (TM) 640 ", "",
};
// Metric keys the key byte picks from.
inline const char* const kMetricsApiKeys[] = {
    "PERCENT_BUSY", "CLOCKS_PER_SECOND", "PERCENT_TEXTURE_L2_MISS", "GPU_PERCENT_UTILIZATION",
    "% Busy",       "METRIC_UNDEFINED",  "",
};
inline constexpr uint8_t kMetricsApiTextFollows = 0xF0;

class MetricsApiInput {
 public:
  MetricsApiInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t Half() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t Word() { return Half() | (uint32_t{Half()} << 16); }
  double Double() {
    uint64_t bits = Word() | (uint64_t{Word()} << 32);
    double d;
    std::memcpy(&d, &bits, sizeof(d));
    return d;
  }
  std::string Text() {
    const size_t n = Byte();
    std::string s;
    while (s.size() < n && !Empty()) s.push_back(static_cast<char>(Byte()));
    return s;
  }
  std::string Device() { return Pick(kMetricsApiDevices, sizeof(kMetricsApiDevices) / sizeof(kMetricsApiDevices[0])); }
  std::string Key() { return Pick(kMetricsApiKeys, sizeof(kMetricsApiKeys) / sizeof(kMetricsApiKeys[0])); }

 private:
  std::string Pick(const char* const* list, size_t n) {
    const uint8_t b = Byte();
    return b >= kMetricsApiTextFollows ? Text() : std::string(list[b % n]);
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Writes inputs in the same layout.
class MetricsApiInputWriter {
 public:
  MetricsApiInputWriter& Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  MetricsApiInputWriter& Half(uint16_t h) { return Byte(static_cast<uint8_t>(h)).Byte(static_cast<uint8_t>(h >> 8)); }
  MetricsApiInputWriter& Word(uint32_t w) { return Half(static_cast<uint16_t>(w)).Half(static_cast<uint16_t>(w >> 16)); }
  MetricsApiInputWriter& Double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof(d));
    return Word(static_cast<uint32_t>(bits)).Word(static_cast<uint32_t>(bits >> 32));
  }
  MetricsApiInputWriter& Text(const std::string& s) {
    Byte(kMetricsApiTextFollows).Byte(static_cast<uint8_t>(s.size()));
    for (char c : s) Byte(static_cast<uint8_t>(c));
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace lumagrid::fuzz
