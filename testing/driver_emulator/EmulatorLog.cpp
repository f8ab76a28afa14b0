/*
 * Formats printf-style messages into fixed stack buffers and writes them to the Android log, and
 * keeps two process-wide counters. The counters are relaxed atomics, so threads may count without
 * a lock.
 */
#include "testing/driver_emulator/EmulatorLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/android/log.h"
#include "testing/driver_emulator/EmulatorSettings.h"

namespace lumagrid::emulator {
namespace {

constexpr const char* kTag = "DriverEmulator";
std::atomic<uint32_t> g_violations{0};
std::atomic<uint32_t> g_chunks{0};

}  // namespace

void EmuLog(int priority, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  __android_log_write(priority, kTag, line);
}

void Violation(const char* format, ...) {
  // Shorter than EmuLog's buffer so that the prefix fits: at most 899 characters plus the prefix's
  // 20 make 919, under the 1023 that EmuLog can hold.
  char text[900];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_violations.fetch_add(1, std::memory_order_relaxed);
  EmuLog(kLogError, "contract violation: %s", text);
  if (Settings().abortOnViolation) std::abort();
}

uint32_t ViolationCount() { return g_violations.load(std::memory_order_relaxed); }

void CountChunk() { g_chunks.fetch_add(1, std::memory_order_relaxed); }

uint32_t ChunkCount() { return g_chunks.load(std::memory_order_relaxed); }

}  // namespace lumagrid::emulator
