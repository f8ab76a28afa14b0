/*
 * Keeps a byte total in step with a queue of submit records, so that adding one can evict from the
 * front until the newcomer fits. Retrieval moves everything out, grouped by context.
 */
#include "collector/QueueSubmitStore.h"

#include <utility>

#include "collector/CollectorLog.h"

namespace TRV {

uint64_t QueueSubmitStore::Cost(const VulkanAPITracePacket& packet) {
  return sizeof(VulkanAPITracePacket) + packet.commandBuffers.size() * sizeof(uint64_t);
}

void QueueSubmitStore::Add(VulkanAPITracePacket packet, uint32_t pid) {
  const uint64_t cost = Cost(packet);
  const uint64_t droppedBefore = dropped;
  if (cost > maxBytes) {
    ++dropped;  // would not fit even alone
  } else {
    // With a bound of 200 and two records of 80 held, a third makes 240, so one goes and 160
    // remain.
    while (!records.empty() && bytes + cost > maxBytes) {
      bytes -= Cost(records.front());
      records.pop_front();
      ++dropped;
    }
    bytes += cost;
    records.push_back(std::move(packet));
  }
  if (droppedBefore == 0 && dropped != 0) {
    COLLECTOR_LOG(LogLevelWarning,
                  "[pid:%u] The queue-submit records reached their bound of %llu bytes with no retrieval taking them; "
                  "the oldest are dropped.",
                  pid, static_cast<unsigned long long>(maxBytes));
  }
}

void QueueSubmitStore::TakeAll(std::unordered_map<uint64_t, std::vector<VulkanAPITracePacket>>& out) {
  for (VulkanAPITracePacket& packet : records) {
    const uint64_t context = packet.contextID;
    out[context].push_back(std::move(packet));
  }
  // The drop count survives, so a retrieval does not re-arm the warning; Clear does.
  records.clear();
  bytes = 0;
}

void QueueSubmitStore::Clear() {
  records.clear();
  bytes = 0;
  dropped = 0;
}

}  // namespace TRV
