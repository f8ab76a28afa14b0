#include "platform/perfetto/Logging.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/android/log.h"

namespace perfetto::base {

void LogLine(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format != nullptr ? format : "", args);
  va_end(args);
  __android_log_write(ANDROID_LOG_WARN, "perfetto", line);
#ifdef __ANDROID__
  // Off Android the log stand-in already writes every record to standard error.
  fprintf(stderr, "%s\n", line);
#endif
}

}  // namespace perfetto::base
