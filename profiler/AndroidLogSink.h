// Sink that writes "<component>: <message>" records to the Android log under a fixed tag.
#pragma once

#include <string>

#include "profiler/Logger.h"

namespace CoreUtils {

class AndroidLogSink : public Logger::LogSink {
 public:
  AndroidLogSink(LogLevel minimum, std::string tag) : LogSink(minimum), logTag(std::move(tag)) {}

  std::string GetName() const override { return "AndroidLogSink"; }
  void Write(LogLevel level, const char* tag, const char* message) override;

  // Android priority of a level: debug 3, info 4, warning 5, error 6.
  static int PriorityOf(LogLevel level);

  const std::string logTag;
};

}  // namespace CoreUtils
