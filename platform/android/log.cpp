/*
 * Stands in for the Android log on other platforms. Formatted calls are rendered into a buffer and
 * passed to the plain write, which prints to standard error and copies the record to every
 * registered LogCapture. The global mutex guards the list of captures and each capture's own mutex
 * guards its records; a write takes them in that order.
 */
#include "platform/android/log.h"

#ifndef __ANDROID__

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/android/LogCapture.h"

namespace lumagrid::platform {
namespace {

// Never destroyed: threads may log while the process exits.
struct LogState {
  std::mutex mutex;
  std::vector<LogCapture*> captures;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

char PriorityLetter(int prio) {
  // Indexed by priority: 4 gives 'I', while -1 or 9 falls outside the range and gives '?'.
  static const char kLetters[] = "??VDIWEFS";
  return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? kLetters[prio] : '?';
}

}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().captures.push_back(this);
}

LogCapture::~LogCapture() {
  // Waits for a write in progress, so no writer can still hold a pointer to this capture once it
  // is gone.
  std::lock_guard<std::mutex> lock(State().mutex);
  auto& v = State().captures;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

bool LogCapture::Contains(const std::string& tag, const std::string& text, int priority) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const LogRecord& r) {
    return r.tag == tag && r.text == text && (priority < 0 || r.priority == priority);
  });
}

size_t LogCapture::CountContaining(const std::string& fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts records, not occurrences: a text holding the fragment twice adds one, and an empty
  // fragment matches every record.
  return std::count_if(records_.begin(), records_.end(),
                       [&](const LogRecord& r) { return r.text.find(fragment) != std::string::npos; });
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

void LogCapture::Add(LogRecord record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace lumagrid::platform

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
  using namespace lumagrid::platform;
  // Null strings become empty, since neither "%s" nor std::string accepts a null pointer.
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  std::lock_guard<std::mutex> lock(State().mutex);
  fprintf(stderr, "%c/%s: %s\n", PriorityLetter(prio), tag, text);
  for (LogCapture* capture : State().captures) capture->Add(LogRecord{prio, tag, text});
  return 1;
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  // The system log keeps at most 1,023 characters of a formatted line.
  char buffer[1024] = {};
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
  }
  return __android_log_write(prio, tag, buffer);
}

#endif  // !__ANDROID__
