// Pieces shared by the data source's tests: a bounded wait for state that only an atomic shows, and the
// packets of an in-memory session.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/perfetto/TraceService.h"
#include "testing/perfetto_decoder/TraceReader.h"
#include "testing/wait/Eventually.h"

namespace lumagrid::datasource_test {

using lumagrid::testing::Eventually;

// The packets the data sources wrote (without what the service adds); nullopt when the trace does not
// decode.
inline std::optional<std::vector<trace_decoder::ProtoMessage>> SessionPackets(uint64_t session) {
  std::vector<uint8_t> bytes = platform::TraceService::Get().SessionTrace(session);
  return trace_decoder::WrittenPackets(trace_decoder::DecodeTrace(std::string(bytes.begin(), bytes.end())));
}

}  // namespace lumagrid::datasource_test
