/*
 * Formats log lines for the registered sinks and implements the sink that writes to the Android
 * log. The text is built on the caller's stack before the lock is taken; the recursive mutex is
 * then held while the sinks run, so threads take turns writing.
 */
#include "profiler/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/android/log.h"
#include "profiler/AndroidLogSink.h"

namespace CoreUtils {

Logger& Logger::Get() {
  static Logger* logger = new Logger;
  return *logger;
}

Logger::Logger() : name("TRVCore") {
  AddSink(std::make_shared<AndroidLogSink>(LogLevelInfo, "TRV"));
}

void Logger::WriteFormatted(LogLevel level, const char* tag, const char* format, ...) {
  if (format == nullptr) return;
  char text[kMaxLineLength + 1];
  std::memset(text, 0, sizeof(text));
  va_list args;
  va_start(args, format);
  // Output that does not fit is cut and still terminated: a 2000-character line keeps its first
  // 1023 characters.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  std::lock_guard<std::recursive_mutex> lock(mutex);
  const char* component = tag != nullptr ? tag : name.c_str();
  for (const auto& sink : sinks) {
    // A sink at warning (2) skips info (1) and takes error (3).
    if (static_cast<int32_t>(sink->level) > static_cast<int32_t>(level)) continue;
    sink->Write(level, component, text);
  }
}

void Logger::AddSink(std::shared_ptr<LogSink> sink) {
  if (!sink) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  sinks.push_back(sink);
  // Init runs after the sink is listed and with the mutex held, so a line logged from Init can
  // already reach this sink.
  sink->Init();
}

void Logger::RemoveAllSinks() {
  std::vector<std::shared_ptr<LogSink>> released;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    released.swap(sinks);
  }
  // Sinks are released outside the lock, so a sink's destructor may log.
}

void Logger::SetName(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  name = newName;
}

std::string Logger::GetName() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return name;
}

int AndroidLogSink::PriorityOf(LogLevel level) {
  switch (level) {
    case LogLevelDebug: return ANDROID_LOG_DEBUG;
    case LogLevelInfo: return ANDROID_LOG_INFO;
    case LogLevelWarning: return ANDROID_LOG_WARN;
    // Error and any value outside the enumeration end up here.
    default: return ANDROID_LOG_ERROR;
  }
}

void AndroidLogSink::Write(LogLevel level, const char* tag, const char* message) {
  __android_log_print(PriorityOf(level), logTag.c_str(), "%s: %s", tag != nullptr ? tag : "",
                      message != nullptr ? message : "");
}

}  // namespace CoreUtils
