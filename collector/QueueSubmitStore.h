// The queue submissions a traced process reported that no retrieval has taken yet, oldest first.
// Bounded in bytes: beyond the bound the oldest records are dropped, with one log line until the store
// is next cleared (at a capture's start). Not locked itself: its owner's mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "collector/VulkanAPITracePacket.h"

namespace TRV {

class QueueSubmitStore {
 public:
  // About 80,000 records of two command buffers: minutes of submissions with no retrieval.
  static constexpr uint64_t kDefaultMaxBytes = uint64_t{8} << 20;

  explicit QueueSubmitStore(uint64_t maxBytes = kDefaultMaxBytes) : maxBytes(maxBytes) {}

  // pid names the process in the log line.
  void Add(VulkanAPITracePacket packet, uint32_t pid);
  // Appends every record to its context's group of `out`, in arrival order, and empties the store.
  void TakeAll(std::unordered_map<uint64_t, std::vector<VulkanAPITracePacket>>& out);
  // Forgets every record; a later drop is logged again.
  void Clear();

  size_t Size() const { return records.size(); }
  uint64_t Bytes() const { return bytes; }
  // Records dropped since the last Clear.
  uint64_t Dropped() const { return dropped; }

  // What a record counts against the bound.
  static uint64_t Cost(const VulkanAPITracePacket& packet);

 private:
  uint64_t maxBytes;
  std::deque<VulkanAPITracePacket> records;
  uint64_t bytes = 0;
  uint64_t dropped = 0;
};

}  // namespace TRV
