// The client library's log macro: one formatted line under the Android log tag "perfetto" at warning
// priority, also on standard error.
#pragma once

namespace perfetto::base {

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace perfetto::base

#define PERFETTO_LOG(...) ::perfetto::base::LogLine(__VA_ARGS__)
