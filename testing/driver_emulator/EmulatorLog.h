// The emulator's log lines (tag "DriverEmulator") and its contract-violation report.
#pragma once

#include <cstdint>

namespace lumagrid::emulator {

inline constexpr int kLogDebug = 3;
inline constexpr int kLogInfo = 4;
inline constexpr int kLogWarn = 5;
inline constexpr int kLogError = 6;

void EmuLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A caller broke the driver's contract: logged at error priority as "contract violation: <text>",
// counted, and fatal when the settings ask for it. The emulator then carries on as a lenient driver
// would (the offending call does nothing).
void Violation(const char* format, ...) __attribute__((format(printf, 1, 2)));

uint32_t ViolationCount();

// What the emulator served, for the summary it logs when an instance is destroyed.
void CountChunk();
uint32_t ChunkCount();

}  // namespace lumagrid::emulator
