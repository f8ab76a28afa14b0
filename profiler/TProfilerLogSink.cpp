/*
 * Forwards logger lines to the client's callback and chooses which sink the profiler logs to.
 */
#include "profiler/TProfilerLogSink.h"

#include <memory>

#include "profiler/AndroidLogSink.h"

namespace TProfiler {

void LogSink::Write(CoreUtils::LogLevel level, const char* tag, const char* message) {
  if (level < CoreUtils::LogLevelInfo || callback == nullptr) return;
  // Client levels start at info, so lower levels shift down by one and everything from error
  // upwards becomes tpLogLevelError.
  tpLogLevel clientLevel =
      level >= CoreUtils::LogLevelError ? tpLogLevel{tpLogLevelError} : tpLogLevel{level - 1u};
  callback(clientLevel, tag, message);
}

void ConfigureLogger(const tpConfig& config) {
  CoreUtils::Logger& logger = CoreUtils::Logger::Get();
  logger.SetName("TProfiler");
  // Clearing first keeps repeated configuration from stacking sinks.
  logger.RemoveAllSinks();
  if (config.logCallback != nullptr) {
    logger.AddSink(std::make_shared<LogSink>(CoreUtils::LogLevelInfo, config.logCallback));
  } else {
    logger.AddSink(std::make_shared<CoreUtils::AndroidLogSink>(CoreUtils::LogLevelInfo, "TProfiler"));
  }
}

}  // namespace TProfiler
