// The clock snapshot the service writes at the start of every trace, on its own sequence: one instant
// read on the boot-time clock (the clock of every packet timestamp), the realtime clock and the
// monotonic clock, so that a trace reader can place the trace on each of them.
#pragma once

namespace lumagrid::platform {

class TraceSink;

void WriteClockSnapshot(TraceSink& sink);

}  // namespace lumagrid::platform
