// Sets, in the calling process (for a child to inherit), what running a program under our layer, the
// driver-profiling emulator and the validation layer on lavapipe takes, with the sanitizers told apart
// from the CPU driver's own leaks and races.
#pragma once

namespace lumagrid::testing {

// emulatorIds: the emulator's LUMAGRID_EMULATOR_IDS ("none", "scope", "scope+clock"). A contract
// violation of the emulator aborts the program.
void SetFullStackEnvironment(const char* emulatorIds);

}  // namespace lumagrid::testing
