/*
 * Turns trace bytes or a file into packets, and can strip what the tracing service added so tests
 * compare only written data.
 */
#include "testing/perfetto_decoder/TraceReader.h"

#include <fstream>
#include <iterator>

namespace lumagrid::trace_decoder {

std::optional<std::vector<ProtoMessage>> DecodeTrace(const std::string& bytes) {
  std::optional<ProtoMessage> trace = ProtoMessage::Parse(bytes);
  if (!trace) return std::nullopt;
  for (const ProtoField& field : trace->fields()) {
    // Checked here because Messages(1) would silently pass over other fields.
    if (field.number != 1) return std::nullopt;
  }
  return trace->Messages(1);
}

std::optional<std::vector<ProtoMessage>> ReadTraceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeTrace(bytes);
}

std::optional<std::vector<ProtoMessage>> WrittenPackets(const std::optional<std::vector<ProtoMessage>>& packets) {
  if (!packets) return std::nullopt;
  std::vector<ProtoMessage> written;
  for (const ProtoMessage& packet : *packets) {
    // A packet without a sequence id yields nullopt, which never equals 1, so it is kept. The test
    // must precede Without, which removes that id.
    if (packet.VarInt(kTrustedPacketSequenceIdField) == kServiceSequenceId) continue;
    written.push_back(packet.Without({kTrustedUidField, kTrustedPacketSequenceIdField}));
  }
  return written;
}

}  // namespace lumagrid::trace_decoder
