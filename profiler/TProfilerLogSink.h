// Sink that forwards lines of level info and above to an API client's log callback, and the logger
// configuration that every profiler initialisation applies.
#pragma once

#include <string>

#include "profiler/Logger.h"
#include "profiler/include/tprofiler.h"

namespace TProfiler {

class LogSink : public CoreUtils::Logger::LogSink {
 public:
  LogSink(CoreUtils::LogLevel minimum, tpLogCallback cb) : CoreUtils::Logger::LogSink(minimum), callback(cb) {}

  std::string GetName() const override { return "TProfilerLogSink"; }
  // Debug lines are never forwarded; a null callback drops everything.
  void Write(CoreUtils::LogLevel level, const char* tag, const char* message) override;

  const tpLogCallback callback;
};

// Names the logger "TProfiler" and installs exactly one sink at level info: the client's callback
// when the config has one, else the Android log with the tag "TProfiler".
void ConfigureLogger(const tpConfig& config);

}  // namespace TProfiler
