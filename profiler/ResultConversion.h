// Conversions of one process's processed GPU-scope data into the tp* records of a result set. The
// caller holds the lock of the set and of the frame carry-over.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "collector/TraceData.h"
#include "collector/VulkanAPITracePacket.h"
#include "profiler/MetricService.h"
#include "profiler/TProfilerResults.h"

namespace TProfiler {

// Per context: whether the last surface converted ended a frame.
using FrameEndCarryOver = std::unordered_map<UniqueContextKey, bool, UniqueKeyHash>;
// Hands over (and forgets) the process's queue submissions, grouped by context id.
using SubmitSource = std::function<void(std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>&)>;

// mask: the user frame-delimiter mask, 0 for the driver's own frame markers.
void ConvertRenderingStages(const TRV::TraceData& data, int32_t pid, uint32_t mask, FrameEndCarryOver& carryOver,
                            const SubmitSource& submits, RenderingStagesData& set);
// metrics may be null: drawcalls then carry no values. The process's queue submissions are taken and
// let go, since drawcall records have no place for them: they must not wait for a later trace.
void ConvertDrawcalls(const TRV::TraceData& data, int32_t pid, uint32_t mask, FrameEndCarryOver& carryOver,
                      const MetricService* metrics, const SubmitSource& submits, DrawcallData& set);

}  // namespace TProfiler
