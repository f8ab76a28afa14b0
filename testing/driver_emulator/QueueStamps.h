// Timing a run from outside: a command buffer that carries no timestamps of its own (one recorded for
// simultaneous use, whose runs may overlap, so one set of queries inside it would be raced on) is
// submitted between two stamps of the emulator's own in the same batch, and the window between the
// two timestamps is the run's time on the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/driver_emulator/EmulatorState.h"

namespace lumagrid::emulator {

// Whether stamps can be submitted on a queue of this family: it has timestamps, and the loader gave
// the emulator a way to make command buffers of its own.
bool CanStamp(const DeviceData& device, uint32_t family);

// Moves `count` free stamps of the family to the end of `out`, making more when too few are free
// (StateLock held). False, with `out` unchanged, when they cannot be made.
bool AcquireStamps(DeviceData& device, uint32_t family, size_t count, std::vector<Stamp>& out);

// Whether command buffers may be added to this batch: not to one whose extension structures count its
// buffers (device groups) or that runs protected.
bool CanAddBuffers(const VkSubmitInfo& submit);

// Command buffer `index` of batch `submit`, run between two stamps.
struct Bracket {
  uint32_t submit = 0;
  uint32_t index = 0;
  VkCommandBuffer before = VK_NULL_HANDLE;
  VkCommandBuffer after = VK_NULL_HANDLE;
};

// The caller's batches with the brackets' stamps around their buffers; `buffers` holds the new
// command-buffer arrays and must outlive the result's use.
std::vector<VkSubmitInfo> WithStamps(const VkSubmitInfo* submits, uint32_t count, const std::vector<Bracket>& brackets,
                                     std::vector<std::vector<VkCommandBuffer>>& buffers);

// Destroys every stamp of the device (at its destruction, with the device idle).
void DestroyStamps(DeviceData& device);

}  // namespace lumagrid::emulator
