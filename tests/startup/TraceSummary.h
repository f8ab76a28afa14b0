// What a trace file holds, packet by packet kind: the main job prints it, and the tests assert on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace lumagrid::startup {

struct TraceSummary {
  uint64_t packets = 0;
  uint64_t renderStageEvents = 0;   // render-stage events that carry an event (surface or stage)
  uint64_t specifications = 0;      // render-stage packets that only describe queues and stages
  uint64_t queueSubmitEvents = 0;   // Vulkan queue-submit events
  uint64_t clockSnapshots = 0;      // the service's packets that tie the trace's clocks together
  uint64_t otherPackets = 0;
  std::map<std::string, uint64_t> eventsByStage;  // stage name (from the specifications) -> events

  // What the tracing service adds to every packet.
  std::set<uint64_t> sequences;         // trusted_packet_sequence_id values
  uint64_t packetsWithoutSequence = 0;
  uint64_t packetsWithoutUid = 0;
  bool startsWithClockSnapshot = false;
  std::map<uint64_t, uint64_t> snapshotClocks;  // of the first clock snapshot: clock id -> timestamp
  // Earliest and latest timestamp of an event (render stage or queue submission).
  std::optional<uint64_t> firstEventTimestamp, lastEventTimestamp;
  uint64_t droppedCaptureBytes = 0;  // capture data the collector dropped, by the log beside the trace
};

// Nullopt when the file cannot be read or is not a well-formed trace. The traced program's log, when it
// lies beside the trace as <path>.log, gives the capture data dropped.
std::optional<TraceSummary> SummarizeTraceFile(const std::string& path);

// A few lines for a person.
std::string FormatSummary(const TraceSummary& summary);

// What a trace reader would miss of what the tracing service adds: a clock snapshot first, with boot
// time and realtime; a sequence and a uid on every packet; event times on the snapshot's boot-time
// clock. Empty when nothing is missing.
std::string ServiceFieldProblem(const TraceSummary& summary);

}  // namespace lumagrid::startup
