/*
 * Reads three system clocks and writes one TracePacket holding a reading for each clock that could
 * be read. The reads fill plain arrays first, and the protobuf is built from them afterwards. The
 * packet reaches the sink when its handle closes at the end of the function.
 */
#include "platform/perfetto/ClockSnapshot.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "platform/perfetto/Logging.h"
#include "platform/perfetto/TraceProtos.h"
#include "platform/perfetto/TraceSink.h"

namespace lumagrid::platform {
namespace {

using perfetto::protos::pbzero::BuiltinClock;

struct SnapshotClock {
  BuiltinClock id;
  clockid_t clock;
  const char* name;
};

// Table order is both the read order and the order of the clocks in the packet.
constexpr SnapshotClock kClocks[] = {
    {perfetto::protos::pbzero::BUILTIN_CLOCK_BOOTTIME, CLOCK_BOOTTIME, "boot-time"},
    {perfetto::protos::pbzero::BUILTIN_CLOCK_REALTIME, CLOCK_REALTIME, "realtime"},
    {perfetto::protos::pbzero::BUILTIN_CLOCK_MONOTONIC, CLOCK_MONOTONIC, "monotonic"},
};
constexpr size_t kClockCount = sizeof(kClocks) / sizeof(kClocks[0]);

}  // namespace

void WriteClockSnapshot(TraceSink& sink) {
  // All clocks first, back to back, so that they describe one instant as closely as the reads allow.
  timespec values[kClockCount];
  int errors[kClockCount];
  // Keeps errno at once, before a later call can overwrite it.
  for (size_t i = 0; i < kClockCount; ++i) errors[i] = clock_gettime(kClocks[i].clock, &values[i]) == 0 ? 0 : errno;

  // Capturing the sink by reference is enough, because the packet is a local and commits before
  // this function returns.
  auto arena = std::make_unique<protozero::internal::MessageArena>([&sink](const uint8_t* data, size_t size) {
    sink.WritePacket(data, size, TraceSink::kServiceSequenceId);
  });
  protozero::MessageHandle<perfetto::protos::pbzero::TracePacket> packet(std::move(arena));
  auto* snapshot = packet->set_clock_snapshot();
  for (size_t i = 0; i < kClockCount; ++i) {
    if (errors[i] != 0) {
      PERFETTO_LOG("The clock snapshot goes without the %s clock: %s", kClocks[i].name, strerror(errors[i]));
      // A clock that failed has no usable reading, so it is left out and the others are still
      // written.
      continue;
    }
    auto* clock = snapshot->add_clocks();
    clock->set_clock_id(kClocks[i].id);
    // The seconds are widened before multiplying to keep the product in 64 bits: 12 s and 345 ns
    // give 12000000345.
    clock->set_timestamp(static_cast<uint64_t>(values[i].tv_sec) * 1000000000u + static_cast<uint64_t>(values[i].tv_nsec));
  }
  snapshot->set_primary_trace_clock(perfetto::protos::pbzero::BUILTIN_CLOCK_BOOTTIME);
}

}  // namespace lumagrid::platform
