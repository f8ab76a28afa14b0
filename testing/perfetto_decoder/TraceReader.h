// Reads a trace (`Trace { repeated TracePacket packet = 1; }`) into its packets, each still to be read
// field by field. Field numbers of the messages are in lumagrid_trace.proto.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/perfetto_decoder/ProtoMessage.h"

namespace lumagrid::trace_decoder {

// Nullopt when the bytes are not a well-formed trace (or hold a field other than packets).
std::optional<std::vector<ProtoMessage>> DecodeTrace(const std::string& bytes);
std::optional<std::vector<ProtoMessage>> ReadTraceFile(const std::string& path);

}  // namespace lumagrid::trace_decoder
