/*
 * Creates trace packet handles whose encoded bytes are passed on to a sink.
 */
#include "platform/perfetto/DataSource.h"

#include "platform/perfetto/TraceSink.h"

namespace perfetto::internal {

protozero::MessageHandle<protos::pbzero::TracePacket> NewTracePacket(std::shared_ptr<lumagrid::platform::TraceSink> sink) {
  // The callback holds its own reference, keeping the sink alive; without a sink the bytes are
  // dropped.
  auto arena = std::make_unique<protozero::internal::MessageArena>([sink](const uint8_t* data, size_t size) {
    if (sink != nullptr) sink->WritePacket(data, size);
  });
  return protozero::MessageHandle<protos::pbzero::TracePacket>(std::move(arena));
}

}  // namespace perfetto::internal
