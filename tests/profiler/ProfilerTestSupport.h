// Shared pieces of the profiler tests: a log callback that keeps every line it is given, and no shim port.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "collector/DVXShimConnection.h"
#include "profiler/include/tprofiler.h"

namespace lumagrid::profiler_test {

// The collectors these tests start find this process's layer only; none tries the shim's fixed port,
// where a real shim or another test run may listen.
[[maybe_unused]] inline const bool kNoShimPort = (TRV::DVXShimConnection::SetInProcessTcpPort(0), true);

class ClientLog {
 public:
  static void Callback(tpLogLevel level, const char* component, const char* message) {
    ClientLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.lines.push_back(std::to_string(level) + " " + component + ": " + message);
  }
  static ClientLog& Get() {
    static auto* log = new ClientLog();
    return *log;
  }
  // Lines equal to "<level> TProfilerInterface: <message>".
  size_t Count(tpLogLevel level, const std::string& message) {
    const std::string line = std::to_string(level) + " TProfilerInterface: " + message;
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const auto& l : lines) n += l == line ? 1 : 0;
    return n;
  }
  static tpConfig Config(bool synchronous = false) {
    tpConfig config{};
    config.logCallback = Callback;
    config.synchronousProcessing = synchronous;
    return config;
  }

 private:
  std::mutex mutex;
  std::vector<std::string> lines;
};

}  // namespace lumagrid::profiler_test
