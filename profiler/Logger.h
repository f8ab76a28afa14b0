// The process-wide logger: formats a line once and hands it to every sink whose minimum level it meets.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CoreUtils {

enum LogLevel : uint32_t {
  LogLevelDebug = 0,
  LogLevelInfo = 1,
  LogLevelWarning = 2,
  LogLevelError = 3,
};

class Logger {
 public:
  class LogSink {
   public:
    explicit LogSink(LogLevel minimum) : level(minimum) {}
    virtual ~LogSink() = default;
    virtual std::string GetName() const = 0;
    virtual void Init() {}
    virtual void Write(LogLevel level, const char* tag, const char* message) = 0;

    // Lowest level this sink takes.
    LogLevel level;
  };

  // Longest line handed to a sink, in characters; longer output is cut.
  static constexpr size_t kMaxLineLength = 1023;

  // Created on first use and never destroyed, so worker threads may log while the process exits.
  static Logger& Get();

  void WriteFormatted(LogLevel level, const char* tag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  void AddSink(std::shared_ptr<LogSink> sink);
  void RemoveAllSinks();

  // Component tag used when a caller passes none.
  void SetName(const std::string& name);
  std::string GetName() const;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  ~Logger() = default;

  std::string name;
  // Recursive so that a sink may log; also guards `name` and `sinks`, so sinks can be replaced while
  // other threads log.
  mutable std::recursive_mutex mutex;
  std::vector<std::shared_ptr<LogSink>> sinks;
};

}  // namespace CoreUtils
