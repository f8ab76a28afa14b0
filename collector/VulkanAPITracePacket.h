// One vkQueueSubmit as the layer reported it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TRV {

struct VulkanAPITracePacket {
  uint32_t submissionID = 0;  // the layer's call index of the submit
  uint32_t threadID = 0;
  uint64_t startTime = 0;  // time-of-day microseconds around the driver call
  uint64_t endTime = 0;
  uint64_t contextID = 0;  // VkDevice owning the queue
  uint64_t queue = 0;
  std::string apiName;
  std::vector<uint64_t> commandBuffers;  // in submission order
};

}  // namespace TRV
