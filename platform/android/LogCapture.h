// Test hook into the Android log stand-in: while a LogCapture lives, every record written through
// __android_log_write / __android_log_print is also kept in it (records still go to standard error).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lumagrid::platform {

struct LogRecord {
  int priority;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> Records() const;
  // True when some record has exactly this tag and text (and priority, when given).
  bool Contains(const std::string& tag, const std::string& text, int priority = -1) const;
  // Number of records whose text contains the fragment.
  size_t CountContaining(const std::string& fragment) const;
  void Clear();

  // Called by the log stand-in for each record.
  void Add(LogRecord record);

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace lumagrid::platform
