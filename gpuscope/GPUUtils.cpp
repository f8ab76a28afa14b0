#include "gpuscope/GPUUtils.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// GCC 12 reports a false maybe-uninitialized inside <regex> when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

namespace GPUUtils {
namespace {

// Built once during static initialisation and never destroyed, so that no user at exit finds it gone.
const std::regex& ModelPattern() {
  static const std::regex* pattern = new std::regex("Corvane \\(TM\\) (\\d+)", std::regex::ECMAScript);
  return *pattern;
}
[[maybe_unused]] const std::regex& kModelPatternInit = ModelPattern();

}  // namespace

uint32_t GetGPUModel(const std::string& renderer) {
  std::smatch match;
  if (!std::regex_match(renderer, match, ModelPattern())) return 0;
  const std::string digits = match[1].str();
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
  if (errno == ERANGE || end == digits.c_str() || value > INT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

HardwareType DetermineHardwareType(const std::string& renderer) {
  const uint32_t model = GetGPUModel(renderer);
  if (model >= 700 && model < 800) return 5;
  if (model >= 600) return 4;
  if (model >= 500) return 3;
  if (model >= 400) return 2;
  if (model >= 300) return 1;
  return 0;
}

}  // namespace GPUUtils

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
