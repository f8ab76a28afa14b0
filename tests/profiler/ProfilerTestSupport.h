// Shared pieces of the profiler tests: a log callback that keeps every line it is given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "profiler/include/tprofiler.h"

namespace lumagrid::profiler_test {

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
