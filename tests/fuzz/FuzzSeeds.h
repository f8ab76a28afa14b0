// The seed inputs of one fuzz target: each target's seed file defines Seeds(), and the seed writer and
// the seed test of that target are linked with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumagrid::fuzz {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<Seed> Seeds();

// A flag or selector prefix byte followed by `body`.
inline std::vector<uint8_t> Prefixed(std::initializer_list<uint8_t> prefix, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> input(prefix);
  input.insert(input.end(), body.begin(), body.end());
  return input;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace lumagrid::fuzz
