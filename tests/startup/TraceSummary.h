// What a trace file holds, packet by packet kind: the main job prints it, and the tests assert on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumagrid::startup {

struct TraceSummary {
  uint64_t packets = 0;
  uint64_t renderStageEvents = 0;   // render-stage events that carry an event (surface or stage)
  uint64_t specifications = 0;      // render-stage packets that only describe queues and stages
  uint64_t queueSubmitEvents = 0;   // Vulkan queue-submit events
  uint64_t otherPackets = 0;
  std::map<std::string, uint64_t> eventsByStage;  // stage name (from the specifications) -> events
};

// Nullopt when the file cannot be read or is not a well-formed trace.
std::optional<TraceSummary> SummarizeTraceFile(const std::string& path);

// A few lines for a person.
std::string FormatSummary(const TraceSummary& summary);

}  // namespace lumagrid::startup
