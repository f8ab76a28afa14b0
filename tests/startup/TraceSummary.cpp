/*
 * Reduces a trace to packet counts, clock readings and an event time range, then renders the
 * result as text or checks it for the fields a tracing service adds. SummarizeTraceFile makes one
 * pass over the packets and fills a TraceSummary, which FormatSummary and ServiceFieldProblem only
 * read. Stage ids become names after the pass, since the names may arrive later than the events
 * that use them. Event times are kept raw and turned into offsets from the first snapshot's boot
 * time when they are printed or checked.
 */
#include "tests/startup/TraceSummary.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/perfetto_decoder/TraceReader.h"

namespace lumagrid::startup {
namespace {

using trace_decoder::ProtoMessage;

// Field numbers of lumagrid_trace.proto.
constexpr uint32_t kPacketTimestamp = 8;
constexpr uint32_t kPacketRenderStageEvent = 53;
constexpr uint32_t kPacketVulkanApiEvent = 65;
// Field numbers count within their own message, so 1 and 2 recur below with different meanings.
constexpr uint32_t kSnapshotClocks = 1;
constexpr uint32_t kClockId = 1;
constexpr uint32_t kClockTimestamp = 2;
constexpr uint32_t kEventDuration = 2;
constexpr uint32_t kEventStageId = 4;
constexpr uint32_t kEventSpecifications = 7;
constexpr uint32_t kSpecificationsStage = 3;
constexpr uint32_t kDescriptionName = 1;
constexpr uint32_t kApiEventQueueSubmit = 2;
// BuiltinClock ids.
constexpr uint64_t kClockRealtime = 1;
constexpr uint64_t kClockBoottime = 6;

// An event stamped this far before the snapshot began before the trace did; this far after it, the
// stamp is on some other clock.
constexpr int64_t kEarliestEventNs = -1'000'000'000;
// 86'400'000'000'000 ns; the int64_t operand comes first because the product would overflow a
// 32-bit int.
constexpr int64_t kLatestEventNs = int64_t{24} * 3600 * 1'000'000'000;

// An id past the table or a stage without a name still gets a label of its own: id 7 with three
// names gives "stage 7".
std::string StageName(const std::vector<std::string>& names, uint64_t id) {
  if (id < names.size() && !names[id].empty()) return names[id];
  return "stage " + std::to_string(id);
}

// Widens the time range to include this packet. Both ends are set by the first stamped event, so a
// reader that finds the first may dereference the last. A packet without a timestamp is still
// counted by the caller but leaves the range alone.
void NoteEvent(const ProtoMessage& packet, TraceSummary& summary) {
  const auto timestamp = packet.VarInt(kPacketTimestamp);
  if (!timestamp) return;
  if (!summary.firstEventTimestamp || *timestamp < *summary.firstEventTimestamp) summary.firstEventTimestamp = timestamp;
  if (!summary.lastEventTimestamp || *timestamp > *summary.lastEventTimestamp) summary.lastEventTimestamp = timestamp;
}

// Nanoseconds from the snapshot's boot time, or nullopt without one.
std::optional<int64_t> SinceSnapshot(const TraceSummary& summary, uint64_t timestamp) {
  const auto boot = summary.snapshotClocks.find(kClockBoottime);
  if (boot == summary.snapshotClocks.end()) return std::nullopt;
  // The unsigned difference wraps and the cast makes it signed, so an event before the snapshot
  // comes out negative: 90 against a boot time of 100 gives -10.
  return static_cast<int64_t>(timestamp - boot->second);
}

}  // namespace

std::optional<TraceSummary> SummarizeTraceFile(const std::string& path) {
  const auto packets = trace_decoder::ReadTraceFile(path);
  if (!packets) return std::nullopt;
  TraceSummary summary;
  std::vector<std::string> stageNames;  // from the latest specifications
  std::map<uint64_t, uint64_t> byId;
  // The branches below put each packet under exactly one kind, so the five kind counts add up to
  // the packet count.
  for (const ProtoMessage& packet : *packets) {
    ++summary.packets;
    if (const auto sequence = packet.VarInt(trace_decoder::kTrustedPacketSequenceIdField)) {
      summary.sequences.insert(*sequence);
    } else {
      ++summary.packetsWithoutSequence;
    }
    if (!packet.VarInt(trace_decoder::kTrustedUidField)) ++summary.packetsWithoutUid;

    if (const auto snapshot = packet.Message(trace_decoder::kClockSnapshotField)) {
      // Later snapshots are counted, but the clocks come from the first one alone.
      if (summary.clockSnapshots++ == 0) {
        // The packet was already counted above, so 1 means that nothing came before the snapshot.
        summary.startsWithClockSnapshot = summary.packets == 1;
        for (const ProtoMessage& clock : snapshot->Messages(kSnapshotClocks).value_or(std::vector<ProtoMessage>())) {
          // A clock without a timestamp is stored as 0 and so still counts as present; of two
          // entries with one id, the later wins.
          if (const auto id = clock.VarInt(kClockId)) summary.snapshotClocks[*id] = clock.VarInt(kClockTimestamp).value_or(0);
        }
      }
    } else if (const auto event = packet.Message(kPacketRenderStageEvent)) {
      // An event may carry its context_spec along; the stage names come alone.
      if (const auto specs = event->Message(kEventSpecifications)) {
        // Specifications without stages leave the earlier names in force.
        if (const auto stages = specs->Messages(kSpecificationsStage); stages && !stages->empty()) {
          stageNames.clear();
          // The position in this list is the stage id, so a nameless stage must keep its place as
          // an empty string or the names after it would shift.
          for (const ProtoMessage& stage : *stages) stageNames.push_back(stage.String(kDescriptionName).value_or(""));
        }
      }
      const auto stageId = event->VarInt(kEventStageId);
      // A duration alone is enough to make an event, which is then booked under stage 0. With
      // neither field the packet only describes, and its timestamp must stay out of the event
      // range.
      if (!stageId && !event->First(kEventDuration)) {
        ++summary.specifications;
        continue;
      }
      ++summary.renderStageEvents;
      // Counted by id for now, since the specifications that name the stage may still follow.
      ++byId[stageId.value_or(0)];
      NoteEvent(packet, summary);
    } else if (const auto api = packet.Message(kPacketVulkanApiEvent); api && api->First(kApiEventQueueSubmit)) {
      ++summary.queueSubmitEvents;
      NoteEvent(packet, summary);
    } else {
      ++summary.otherPackets;
    }
  }
  // Adds rather than assigns because two ids can share a name: 3 events of id 0 and 4 of id 2,
  // both named "Render", give 7.
  for (const auto& [id, count] : byId) summary.eventsByStage[StageName(stageNames, id)] += count;
  // Without a log the stream fails to open, the loop does not run and the dropped bytes stay 0.
  std::ifstream log(path + ".log");
  for (std::string line; std::getline(log, line);) {
    const size_t at = line.find("Capture data dropped beyond the ");
    unsigned long long bytes = 0;
    // %*u reads the bound without storing it, so 1 means that the byte count was converted. "...
    // beyond the 64 MiB bound: 4096" adds 4096, and several such lines add up.
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "Capture data dropped beyond the %*u MiB bound: %llu", &bytes) == 1) {
      summary.droppedCaptureBytes += bytes;
    }
  }
  return summary;
}

std::string FormatSummary(const TraceSummary& summary) {
  std::ostringstream out;
  out << "packets:                  " << summary.packets << "\n"
      << "render-stage events:      " << summary.renderStageEvents << "\n";
  for (const auto& [name, count] : summary.eventsByStage) out << "  " << name << ": " << count << "\n";
  out << "queue-submit events:      " << summary.queueSubmitEvents << "\n"
      << "specifications packets:   " << summary.specifications << "\n"
      << "clock snapshots:          " << summary.clockSnapshots << "\n"
      << "other packets:            " << summary.otherPackets << "\n"
      << "packet sequences:         " << summary.sequences.size() << "\n";
  if (summary.packetsWithoutSequence != 0) {
    out << "packets without a sequence: " << summary.packetsWithoutSequence << "\n";
  }
  if (summary.firstEventTimestamp) {
    const auto first = SinceSnapshot(summary, *summary.firstEventTimestamp);
    const auto last = SinceSnapshot(summary, *summary.lastEventTimestamp);
    // Without a boot-time clock in the snapshot both offsets are empty and the line is left out.
    if (first && last) {
      char line[128];
      snprintf(line, sizeof(line), "events (boot time):       %.3f s to %.3f s after the clock snapshot\n", *first / 1e9,
               *last / 1e9);
      out << line;
    }
  }
  if (summary.droppedCaptureBytes != 0) out << "capture data dropped:     " << summary.droppedCaptureBytes << " bytes\n";
  return out.str();
}

// Reports the first problem found, in the order of the checks. The boot-time check has to stay
// ahead of the event times, which dereference SinceSnapshot's result without testing it.
std::string ServiceFieldProblem(const TraceSummary& summary) {
  if (!summary.startsWithClockSnapshot) return "the trace does not begin with a clock snapshot";
  if (summary.snapshotClocks.count(kClockBoottime) == 0) return "the clock snapshot has no boot-time clock";
  if (summary.snapshotClocks.count(kClockRealtime) == 0) return "the clock snapshot has no realtime clock";
  if (summary.packetsWithoutSequence != 0) {
    return std::to_string(summary.packetsWithoutSequence) + " packet(s) without trusted_packet_sequence_id";
  }
  if (summary.packetsWithoutUid != 0) return std::to_string(summary.packetsWithoutUid) + " packet(s) without trusted_uid";
  if (summary.firstEventTimestamp) {
    const int64_t first = *SinceSnapshot(summary, *summary.firstEventTimestamp);
    const int64_t last = *SinceSnapshot(summary, *summary.lastEventTimestamp);
    // Both bounds are themselves accepted. An event 2 s before the snapshot fails the first, one
    // 25 h after it the second.
    if (first < kEarliestEventNs || last > kLatestEventNs) {
      char line[160];
      snprintf(line, sizeof(line), "event times (%" PRId64 " to %" PRId64 " ns from the snapshot) are not on its boot-time clock",
               first, last);
      return line;
    }
  }
  return "";
}

}  // namespace lumagrid::startup
