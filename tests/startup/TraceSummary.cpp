/*
 * Reads a trace file in one pass and sorts its packets into render-stage events, specifications,
 * queue submits and the rest. Render-stage events are first counted by numeric stage id while the
 * stage names are gathered on the side. The two are joined only after the last packet, so an event
 * that comes before the names still gets its name. A second function turns the finished counts
 * into text.
 */
#include "tests/startup/TraceSummary.h"

#include <sstream>
#include <vector>

#include "testing/perfetto_decoder/TraceReader.h"

namespace lumagrid::startup {
namespace {

using trace_decoder::ProtoMessage;

// Field numbers of lumagrid_trace.proto.
constexpr uint32_t kPacketRenderStageEvent = 53;
constexpr uint32_t kPacketVulkanApiEvent = 65;
constexpr uint32_t kEventDuration = 2;
constexpr uint32_t kEventStageId = 4;
constexpr uint32_t kEventSpecifications = 7;
constexpr uint32_t kSpecificationsStage = 3;
constexpr uint32_t kDescriptionName = 1;
constexpr uint32_t kApiEventQueueSubmit = 2;

// An id past the end of the list, or one whose name is empty, still gets a distinct label: id 7
// with three known names gives "stage 7".
std::string StageName(const std::vector<std::string>& names, uint64_t id) {
  if (id < names.size() && !names[id].empty()) return names[id];
  return "stage " + std::to_string(id);
}

}  // namespace

std::optional<TraceSummary> SummarizeTraceFile(const std::string& path) {
  const auto packets = trace_decoder::ReadTraceFile(path);
  if (!packets) return std::nullopt;
  TraceSummary summary;
  std::vector<std::string> stageNames;  // from the latest specifications
  std::map<uint64_t, uint64_t> byId;
  for (const ProtoMessage& packet : *packets) {
    ++summary.packets;
    if (const auto event = packet.Message(kPacketRenderStageEvent)) {
      // An event may carry its context_spec along; the stage names come alone.
      if (const auto specs = event->Message(kEventSpecifications)) {
        // Specifications without stages leave the earlier names in place.
        if (const auto stages = specs->Messages(kSpecificationsStage); stages && !stages->empty()) {
          stageNames.clear();
          // The position in this list is the stage id, so a stage without a name must still take a
          // place or the later ids would shift.
          for (const ProtoMessage& stage : *stages) stageNames.push_back(stage.String(kDescriptionName).value_or(""));
        }
      }
      const auto stageId = event->VarInt(kEventStageId);
      // Only a packet with neither stage id nor duration is a pure description. One with a
      // duration but no stage id is an event and is counted under stage 0 below.
      if (!stageId && !event->First(kEventDuration)) {
        ++summary.specifications;
        continue;
      }
      ++summary.renderStageEvents;
      ++byId[stageId.value_or(0)];
    } else if (const auto api = packet.Message(kPacketVulkanApiEvent); api && api->First(kApiEventQueueSubmit)) {
      ++summary.queueSubmitEvents;
    } else {
      ++summary.otherPackets;
    }
  }
  // Adds rather than assigns because two ids can share a name: 4 events of id 1 and 2 of id 3,
  // both named "Render", give 6.
  for (const auto& [id, count] : byId) summary.eventsByStage[StageName(stageNames, id)] += count;
  return summary;
}

std::string FormatSummary(const TraceSummary& summary) {
  std::ostringstream out;
  out << "packets:                  " << summary.packets << "\n"
      << "render-stage events:      " << summary.renderStageEvents << "\n";
  for (const auto& [name, count] : summary.eventsByStage) out << "  " << name << ": " << count << "\n";
  out << "queue-submit events:      " << summary.queueSubmitEvents << "\n"
      << "specifications packets:   " << summary.specifications << "\n"
      << "other packets:            " << summary.otherPackets << "\n";
  return out.str();
}

}  // namespace lumagrid::startup
