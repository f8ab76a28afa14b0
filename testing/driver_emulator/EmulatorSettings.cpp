/*
 * Turns four environment strings into the emulator's settings and tells which driver ids those
 * settings answer. Settings() parses once and hands out the same object from then on, so a later
 * change of the environment has no effect.
 */
#include "testing/driver_emulator/EmulatorSettings.h"

#include <cstdlib>
#include <cstring>

#include "testing/driver_emulator/EmulatorLog.h"

namespace lumagrid::emulator {

EmulatorSettings ParseSettings(const char* ids, const char* version, const char* abortFlag, const char* dumpDir) {
  EmulatorSettings s;
  if (ids && *ids) {
    if (std::strcmp(ids, "none") == 0) {
      s.ids = DriverIds::kNone;
    } else if (std::strcmp(ids, "scope") == 0) {
      s.ids = DriverIds::kScope;
    } else if (std::strcmp(ids, "scope+clock") == 0) {
      s.ids = DriverIds::kScopeAndClock;
    } else {
      EmuLog(kLogWarn, "LUMAGRID_EMULATOR_IDS=\"%s\" is none of none, scope, scope+clock; using scope+clock",
             ids);
    }
  }
  if (version && *version) {
    char* end = nullptr;
    unsigned long v = std::strtoul(version, &end, 10);
    // Trailing characters reject the whole value: "12x" stops at the x, is logged and leaves the
    // default.
    if (*end == '\0' && v <= 0xFFFFFFFFul) {
      s.streamVersion = static_cast<uint32_t>(v);
    } else {
      EmuLog(kLogWarn, "LUMAGRID_EMULATOR_STREAM_VERSION=\"%s\" is not a number; using %u", version,
             s.streamVersion);
    }
  }
  // Exactly "1" turns it on; "true" does not.
  s.abortOnViolation = abortFlag && std::strcmp(abortFlag, "1") == 0;
  if (dumpDir) s.dumpDir = dumpDir;
  return s;
}

const EmulatorSettings& Settings() {
  // ParseSettings runs inside this static's initialisation, so it must not reach Settings() again.
  // EmuLog is fine there; Violation, which reads Settings(), is not.
  static const EmulatorSettings* settings = new EmulatorSettings(
      ParseSettings(std::getenv("LUMAGRID_EMULATOR_IDS"), std::getenv("LUMAGRID_EMULATOR_STREAM_VERSION"),
                    std::getenv("LUMAGRID_EMULATOR_ABORT"), std::getenv("LUMAGRID_EMULATOR_DUMP_DIR")));
  return *settings;
}

bool AnswersId(const EmulatorSettings& settings, uint32_t id) {
  if (settings.ids == DriverIds::kNone) return false;
  if (id == 1 || id == 48 || id == 49) return true;
  if (id >= 80 && id <= 88) return true;
  return id == 66 && settings.ids == DriverIds::kScopeAndClock;
}

}  // namespace lumagrid::emulator
