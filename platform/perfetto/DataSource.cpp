/*
 * Builds root packets whose finished bytes go to a trace sink under the calling writer's sequence
 * id.
 */
#include "platform/perfetto/DataSource.h"

#include "platform/perfetto/TraceSink.h"

namespace perfetto::internal {

protozero::MessageHandle<protos::pbzero::TracePacket> NewTracePacket(std::shared_ptr<lumagrid::platform::TraceSink> sink,
                                                                     const lumagrid::platform::TraceWriterKey& writer) {
  const uint32_t sequence_id = sink != nullptr ? sink->WriterSequenceId(writer) : 0;
  // The closure shares ownership of the sink, so a packet may outlive its session's use of it.
  // With a null sink the bytes are dropped.
  auto arena = std::make_unique<protozero::internal::MessageArena>([sink, sequence_id](const uint8_t* data, size_t size) {
    if (sink != nullptr) sink->WritePacket(data, size, sequence_id);
  });
  return protozero::MessageHandle<protos::pbzero::TracePacket>(std::move(arena));
}

}  // namespace perfetto::internal
