// Reads a trace (`Trace { repeated TracePacket packet = 1; }`) into its packets, each still to be read
// field by field. Field numbers of the messages are in lumagrid_trace.proto.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/perfetto_decoder/ProtoMessage.h"

namespace lumagrid::trace_decoder {

// TracePacket fields the tracing service adds to what a writer wrote, and the sequence of its own
// packets (the clock snapshot).
constexpr uint32_t kTrustedUidField = 3;
constexpr uint32_t kClockSnapshotField = 6;
constexpr uint32_t kTrustedPacketSequenceIdField = 10;
constexpr uint64_t kServiceSequenceId = 1;

// Nullopt when the bytes are not a well-formed trace (or hold a field other than packets).
std::optional<std::vector<ProtoMessage>> DecodeTrace(const std::string& bytes);
std::optional<std::vector<ProtoMessage>> ReadTraceFile(const std::string& path);

// The packets as their data sources wrote them: the service's own packets left out and the fields the
// service adds removed from the others.
std::optional<std::vector<ProtoMessage>> WrittenPackets(const std::optional<std::vector<ProtoMessage>>& packets);

}  // namespace lumagrid::trace_decoder
