// Turns the runs a monitor watched into one Vulkan-layer GPU-scope chunk: the header with the configured
// counters, a time-synchronisation packet, then per command buffer one surface per render pass with a
// render stage per subpass, dispatch and blit stages for the work outside render passes, and in
// drawcall mode one drawcall per draw, clear and dispatch. Every time comes from the timestamps the
// emulator wrote, inside the buffer or on the queue around it, as ticks of the 19.2 MHz clock that the
// (27, 0) counter counts.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/driver_emulator/EmulatorState.h"

namespace lumagrid::emulator {

// GPU clock of counter (27, 0) and of the time-synchronisation packets.
uint64_t Ticks19(uint64_t deviceNanos);

// The time of a recording's events in device nanoseconds, one per event, filled from the nearest later
// timestamp where an event has none (and from the nearest earlier one at the end); start is the time
// recording began. Unavailable results count as missing.
struct RunTimes {
  uint64_t start = 0;
  std::vector<uint64_t> events;
};
RunTimes ResolveTimes(const Recording& run, const std::vector<int64_t>& queryNanos);

// The time of a recording without timestamps of its own, run between two stamps that measured the
// window [start, end] on the queue (device nanoseconds). Its units of work share the window in equal
// parts, in recorded order: a draw, clear, dispatch or transfer is one unit, and so is a subpass
// without any and the gap before a render pass that follows earlier work. A single render pass with
// nothing else recorded spans the whole window; several share it in the ratio of their draws.
RunTimes WindowTimes(const Recording& run, uint64_t start, uint64_t end);

// One run a monitor watched: the recording, and for one without timestamps of its own the stamps
// written around it on the queue (null when it was not bracketed).
struct RunInput {
  const Recording* recording = nullptr;
  const Stamp* before = nullptr;
  const Stamp* after = nullptr;
};

// The chunk for these runs (StateLock held; reads the runs' query pools and stamps). A run with neither
// timestamps nor stamps that could be read has all its times 0.
std::vector<uint8_t> BuildChunk(DeviceData& device, uint32_t mode, const std::vector<CounterPair>& counters,
                                const std::vector<RunInput>& runs, uint32_t version);

}  // namespace lumagrid::emulator
