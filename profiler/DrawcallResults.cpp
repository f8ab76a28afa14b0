// Conversion of one process's processed GPU-scope data into drawcall records split into frames, and
// the instance's drawcall-metric list.
#include <algorithm>
#include <cmath>

#include "collector/TraceData.h"
#include "profiler/FrameDelimiterRule.h"
#include "profiler/ResultConversion.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/TProfilerLog.h"

namespace TProfiler {

// Holds dataMutex for the whole conversion. Without a tracker, drawcalls and frames are still
// recorded, but with no metric values and no submissions taken.
void TProfilerAPI::PrepareDrawcallResults(TRV::TraceData& data, int32_t pid) {
  std::lock_guard<std::mutex> lock(dataMutex);
  TPROFILER_LOG(LogLevelDebug, "%s", "PrepareDrawcallResults");
  TPROFILER_LOG(LogLevelDebug, "Number of contexts: %zu", data.contexts.size());
  const uint32_t mask = EffectiveFrameDelimiterMask();
  DvxShimConnectionTracker* t = tracker.get();
  ConvertDrawcalls(data, pid, mask, frameEndCarryOver, t != nullptr ? t->metricService.get() : nullptr,
                   [t, pid](std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& out) {
                     if (t != nullptr) t->CopyVulkanAPITraceResults(static_cast<uint32_t>(pid), out);
                   },
                   internalDrawcalls);
}

// Adds to the set rather than replacing it: a context seen in an earlier trace keeps its frames
// and gets the new ones behind them. Frame boundaries come from the surfaces, and the drawcalls
// are then cut at those indices.
void ConvertDrawcalls(const TRV::TraceData& data, int32_t pid, uint32_t mask, FrameEndCarryOver& frameEndCarryOver,
                      const MetricService* metrics, const SubmitSource& submits, DrawcallData& set) {
  // The submissions land in a local map, are counted for the log and are dropped when the block
  // ends.
  if (submits) {
    std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> taken;
    submits(taken);
    size_t n = 0;
    for (const auto& group : taken) n += group.second.size();
    if (n != 0) TPROFILER_LOG(LogLevelDebug, "A drawcall trace lets %zu queue submissions go.", n);
  }

  for (const auto& entry : data.contexts) {
    const TRV::ContextData& context = entry.second;
    // Leaving here also leaves the context's carry-over flag as the previous trace set it.
    if (context.surfaces.empty() || context.drawcalls.empty()) {
      TPROFILER_LOG(LogLevelDebug, "No surfaces or drawcalls found for context %ju. Throwing out the context.",
                    static_cast<uintmax_t>(context.contextID));
      continue;
    }
    const UniqueContextKey key{pid, context.contextID};
    // Has to be asked before the next line, where operator[] creates the entry.
    const bool isNew = set.frames.find(key) == set.frames.end();
    std::vector<tpFrame>& frames = set.frames[key];

    auto carried = frameEndCarryOver.find(key);
    // A context without a carry-over entry starts as if no frame had just ended.
    FrameDelimiterRule rule(mask, carried != frameEndCarryOver.end() && carried->second, pid, context.contextID);
    TPROFILER_LOG(LogLevelDebug, "Number of surfaces: %zu. Previous surface %s end frame.", context.surfaces.size(),
                  rule.Ended() ? "WAS" : "WAS NOT");

    std::vector<uint64_t> boundaries;
    for (const TRV::GpuTraceSurface& s : context.surfaces) {
      // A surface whose drawcalls start the context cannot open a second frame.
      if (s.drawcallIndices.empty() || s.drawcallIndices.front() == 0) continue;
      // Asked before this surface's packets are scanned, so the answer rests on earlier surfaces
      // or the carried flag, not on an end marker inside this surface.
      const bool newFrame = rule.BeginSurface(s);
      for (const auto& packet : s.dataPackets) {
        if (rule.IsEndOfFrame(packet)) {
          rule.EndOfFrame(packet, s);
          break;
        }
      }
      // Rewritten after each scanned surface, so the last one decides what the next trace of this
      // context starts from.
      frameEndCarryOver[key] = rule.Ended();
      if (newFrame) boundaries.push_back(s.drawcallIndices.front());
    }
    TPROFILER_LOG(LogLevelDebug, "Number of frames: %zu", boundaries.size() + 1);

    const uint64_t total = context.drawcalls.size();
    uint64_t begin = 0;
    // One more frame than boundaries. Boundaries 3 and 7 with 10 drawcalls give 0-2, 3-6 and 7-9;
    // a boundary of 12 would be cut to 10. The clamp needs begin <= total, which holds because
    // each end is at most total.
    for (size_t f = 0; f <= boundaries.size(); ++f) {
      // Boundaries beyond the drawcalls end at the last one; one below the frame's start gives an
      // empty frame rather than going back.
      const uint64_t end = f < boundaries.size() ? std::clamp<uint64_t>(boundaries[f], begin, total) : total;
      TPROFILER_LOG(LogLevelDebug, "Number of drawcalls for frame %zu: %zu", f, static_cast<size_t>(end - begin));
      std::vector<tpDrawcall> drawcalls(end - begin);
      std::vector<std::vector<double>> values(end - begin);
      for (uint64_t d = begin; d < end; ++d) {
        std::vector<double>& v = values[d - begin];
        for (const auto& metric : context.drawcalls[d].metricValues) {
          if (metrics == nullptr) break;
          const size_t index = set.MetricIndex(metrics->Describe(metric.first).id);
          // Slots skipped over are filled with NaN: if the first metric of a drawcall has index 2,
          // slots 0 and 1 read as "no value". The vector may still be shorter than the metric list
          // until PadValues runs.
          if (v.size() <= index) v.resize(index + 1, std::nan(""));
          v[index] = metric.second;
        }
      }
      // The frame is not in the list yet, so the list's size is its index. Numbering runs on
      // across traces: after two stored frames the next key uses 2.
      const UniqueTraceDataKey frameKey{pid, context.contextID, frames.size()};
      // The drawcalls move to their final place before their addresses are taken below. Resizing
      // this vector later would break both the Values entries and the frame that point into it.
      std::vector<tpDrawcall>& stored = set.drawcalls[frameKey] = std::move(drawcalls);
      for (size_t i = 0; i < stored.size(); ++i) {
        set.values.push_back(DrawcallData::Values{&stored[i], std::move(values[i])});
        // Points into the entry just pushed, since values[i] has been moved from.
        stored[i].metricValues = DataOrNull(set.values.back().values);
      }
      tpFrame frame{};
      frame.drawcalls = DataOrNull(stored);
      frame.numDrawcalls = stored.size();
      frames.push_back(frame);
      begin = end;
    }

    if (isNew) {
      tpDrawcallContext record{};
      record.pid = pid;
      record.contextID = context.contextID;
      set.contexts.push_back(record);
    }
    // Done for known contexts too: push_back may have moved the frames array, which would leave an
    // older record with a dangling pointer and a short count.
    for (auto& record : set.contexts) {
      if (record.pid != pid || record.contextID != context.contextID) continue;
      record.frames = DataOrNull(frames);
      record.numFrames = frames.size();
    }
  }
  // Every drawcall carries a value slot per metric of the set, NaN where it has none.
  set.PadValues();
}

}  // namespace TProfiler

namespace TProfiler {

// Rebuilds the list and the id-to-position index together. Having no tracker counts as success and
// leaves both empty.
bool TProfilerAPI::PopulateDrawcallMetrics() {
  drawcallMetricIndex.clear();
  drawcallMetricProperties.clear();
  if (!tracker) return true;
  const std::vector<TRV::GPUGLMetric*> supported = tracker->GetSupportedDrawcallMetrics();
  drawcallMetricProperties.reserve(supported.size());
  for (const TRV::GPUGLMetric* metric : supported) {
    const MetricDescription d = tracker->metricService->Describe(metric);
    // Metrics with an empty capture mask are left out, so positions count only the kept ones. The
    // index entry is taken from the list's size before the push, which keeps the two in step.
    if (d.captureMask == 0) continue;
    drawcallMetricIndex[d.id] = drawcallMetricProperties.size();
    drawcallMetricProperties.push_back(tpDrawcallMetricProperties{d.id, d.name, d.description});
  }
  return true;
}

}  // namespace TProfiler
