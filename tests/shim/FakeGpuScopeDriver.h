// A fake GPU driver behind the jump table for the GPU-scope monitor tests: numbered monitors, data
// the test makes ready per monitor, and a log of every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"

namespace lumagrid::testing {

template <typename Handle>
Handle H(uintptr_t value) {
  return reinterpret_cast<Handle>(value);
}

class FakeGpuScopeDriver {
 public:
  // Fills the process-wide jump table with this driver's functions; the last installed one answers.
  void Install();

  std::vector<std::string> TakeCalls();
  void MakeReady(TglGpuScopeMonitor monitor, std::vector<uint8_t> bytes);
  // The monitor answers this size and has nothing behind it.
  void ClaimSize(TglGpuScopeMonitor monitor, size_t size);
  int Reads();
  std::vector<uint32_t> Groups();
  std::vector<uint32_t> Countables();

  // Driver side, called through the table.
  void Log(std::string call);
  void Configured(uint32_t count, const uint32_t* groups, const uint32_t* countables);
  TglGpuScopeMonitor NewMonitor();
  void GetData(TglGpuScopeMonitor monitor, size_t* size, void* data);

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<TglGpuScopeMonitor, std::vector<uint8_t>> ready_;
  std::map<TglGpuScopeMonitor, size_t> claimed_;
  std::vector<uint32_t> groups_, countables_;
  uintptr_t nextMonitor_ = 1;
  int reads_ = 0;
};

// A GPU-scope chunk of `size` bytes whose u32 words 1 and 2 are `version` and `word2` when it holds them.
std::vector<uint8_t> Chunk(uint32_t version, uint32_t word2, size_t size = 16);

}  // namespace lumagrid::testing
