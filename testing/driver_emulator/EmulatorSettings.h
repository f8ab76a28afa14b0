// What the driver-profiling emulator pretends to be, read once from the environment.
//
//   LUMAGRID_EMULATOR_IDS             which driver ids answer: "none", "scope" (80 to 88) or
//                                     "scope+clock" (66 and 80 to 88, the default). Ids 1, 48 and 49
//                                     answer whenever the GPU-scope ids do.
//   LUMAGRID_EMULATOR_STREAM_VERSION  GPU-scope stream version of the chunks (default 17).
//   LUMAGRID_EMULATOR_ABORT           "1": a contract violation aborts the process after it is logged.
//   LUMAGRID_EMULATOR_DUMP_DIR        a directory: every chunk handed out is also written there (ChunkDump.h).
#pragma once

#include <cstdint>
#include <string>

namespace lumagrid::emulator {

enum class DriverIds { kNone, kScope, kScopeAndClock };

struct EmulatorSettings {
  DriverIds ids = DriverIds::kScopeAndClock;
  uint32_t streamVersion = 17;
  bool abortOnViolation = false;
  std::string dumpDir;  // empty: chunks are not dumped
};

// Parses the values; an unreadable value keeps the default and is logged.
EmulatorSettings ParseSettings(const char* ids, const char* version, const char* abortFlag,
                               const char* dumpDir = nullptr);

// The process's settings, parsed from the environment on first use.
const EmulatorSettings& Settings();

// Whether the emulator answers a driver id under the given settings.
bool AnswersId(const EmulatorSettings& settings, uint32_t id);

}  // namespace lumagrid::emulator
