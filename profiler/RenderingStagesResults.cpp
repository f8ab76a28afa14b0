// Conversion of one process's processed GPU-scope data into rendering-stages records.
#include <algorithm>

#include "collector/TraceData.h"
#include "profiler/FrameDelimiterRule.h"
#include "profiler/ResultConversion.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/TProfilerLog.h"

namespace TProfiler {

namespace {

// Turns processed trace data into plain records whose pointers lead into arrays owned by the same
// result set. One locked entry point gathers the frame mask, the frame-end state and a source of
// queue submissions, and the converter then walks the contexts and, within each, the surfaces.
// Results are appended to what the set already holds, so a context's pointers and counts are taken
// again once its lists have stopped growing. Whether a context's last surface ended a frame is
// carried from one conversion to the next.
constexpr uint32_t kMaxFlushReason = 28;

// The Vulkan layer's stream numbers four stage kinds differently from the GL ES driver's.
uint32_t MapStageType(uint32_t type, GPUScopeAPI::GPUScopeAPIType apiType) {
  // The mapping swaps 9 with 12 and 10 with 13 for this one API type; any other number, such as
  // 11, passes through unchanged.
  if (apiType != GPUScopeAPI::GPUScopeAPITypeTgl) return type;
  switch (type) {
    case 9: return 12;
    case 10: return 13;
    case 12: return 9;
    case 13: return 10;
    default: return type;
  }
}

tpSurfaceStage MakeStage(const TRV::GpuTraceStage& s, GPUScopeAPI::GPUScopeAPIType apiType) {
  tpSurfaceStage out{};
  out.startTime = s.startTime;
  out.endTime = s.endTime;
  out.type = MapStageType(s.type, apiType);
  out.submissionID = s.submissionID;
  out.commandBuffer = s.commandBuffer;
  return out;
}

// Bit 2 of the masks describes the colour attachment, bit 1 depth, bit 0 stencil.
uint32_t AttachmentAttributes(const TRV::GpuTraceSurface& s, unsigned bit) {
  // The result holds tiled in bit 0 and compressed in bit 1. With tiledMask 4 and compressedMask
  // 6, bit 2 gives 1 | 2 = 3 and bit 1 gives 0 | 2 = 2.
  return ((s.tiledMask >> bit) & 1u) | (((s.compressedMask >> bit) & 1u) << 1);
}

// The pointer leads into the vector, so it holds only until a context is added.
tpRenderingStagesContext* FindContext(std::vector<tpRenderingStagesContext>& contexts, const UniqueContextKey& key) {
  for (auto& c : contexts) {
    if (c.pid == key.pid && c.contextID == key.contextID) return &c;
  }
  return nullptr;
}

// Keeps one record per pid and context id, however many conversions touch it. The reference is
// good until the next context is added, so callers fill the record in straight away.
tpRenderingStagesContext& FindOrAddContext(std::vector<tpRenderingStagesContext>& contexts,
                                           const UniqueContextKey& key) {
  if (tpRenderingStagesContext* c = FindContext(contexts, key)) return *c;
  tpRenderingStagesContext c{};
  c.pid = key.pid;
  c.contextID = key.contextID;
  contexts.push_back(c);
  return contexts.back();
}

// Extends the context's list but leaves its record alone: growth can move the list, so the caller
// must run PointAtQueueSubmissions afterwards.
void AppendQueueSubmissions(RenderingStagesData& set, const UniqueContextKey& key,
                            const std::vector<TRV::VulkanAPITracePacket>& records) {
  std::vector<tpVulkanAPITrace>& list = set.queueSubmissions[key];
  for (const TRV::VulkanAPITracePacket& r : records) {
    // The handles are copied into the set because the incoming packets die with the conversion,
    // while the record built below keeps a pointer to the handles.
    set.commandBufferHandles.push_back(r.commandBuffers);
    const std::vector<uint64_t>& handles = set.commandBufferHandles.back();
    for (uint64_t h : handles) {
      TPROFILER_LOG(LogLevelDebug, "PRX - VkSubmitQueue API [submissionID %d][cmdBufPtr 0x%lx]",
                    static_cast<int>(r.submissionID), static_cast<unsigned long>(h));
    }
    tpVulkanAPITrace t{};
    t.submissionID = r.submissionID;
    t.threadID = r.threadID;
    t.queue = r.queue;
    t.numCommandBuffers = static_cast<uint32_t>(handles.size());
    t.commandBuffers = DataOrNull(handles);
    t.startTime = r.startTime;
    t.endTime = r.endTime;
    list.push_back(t);
    TPROFILER_LOG(LogLevelDebug, "PRX - VkQueueSubmit API [pid %u][submissionID %d][start_time 0x%lx][contextID 0x%lx]",
                  static_cast<unsigned>(key.pid), static_cast<int>(r.submissionID),
                  static_cast<unsigned long>(r.startTime), static_cast<unsigned long>(key.contextID));
  }
}

void PointAtQueueSubmissions(tpRenderingStagesContext& record, const std::vector<tpVulkanAPITrace>& list) {
  record.vulkanAPITraces = DataOrNull(list);
  record.numVulkanAPITraces = list.size();
}

}  // namespace

void TProfilerAPI::PrepareRenderingStagesResults(TRV::TraceData& data, int32_t pid) {
  // Held through the whole conversion, because the carry-over and the result set are changed
  // together and pointers in existing records can be out of date until it ends.
  std::lock_guard<std::mutex> lock(dataMutex);
  const uint32_t mask = EffectiveFrameDelimiterMask();
  TPROFILER_LOG(LogLevelDebug, "%s", "PrepareRenderingStagesResults");
  DvxShimConnectionTracker* t = tracker.get();
  ConvertRenderingStages(data, pid, mask, frameEndCarryOver,
                         [t, pid](std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& out) {
                           // Without a tracker, or when the copy fails, the conversion simply goes
                           // on with whatever groups it was given.
                           if (t != nullptr) t->CopyVulkanAPITraceResults(static_cast<uint32_t>(pid), out);
                         },
                         internalRenderingStages);
}

void ConvertRenderingStages(const TRV::TraceData& data, int32_t pid, uint32_t mask, FrameEndCarryOver& frameEndCarryOver,
                            const SubmitSource& scrapeSubmits, RenderingStagesData& set) {
  TPROFILER_LOG(LogLevelDebug, "Number of contexts: %zu", data.contexts.size());

  // Every conversion takes what the collector holds, whether or not this data brought surfaces, so
  // that submissions neither wait for a later retrieval nor pile up in a trace without surfaces. The
  // collector hands over the submissions of every context of the process at once; each group is filed
  // under its own context so that none is lost.
  std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>> submits;
  // An empty std::function would throw when called, so a caller without a source of submissions is
  // allowed for here.
  if (scrapeSubmits) scrapeSubmits(submits);

  for (const auto& entry : data.contexts) {
    const TRV::ContextData& context = entry.second;
    const UniqueContextKey key{pid, context.contextID};
    if (context.surfaces.empty()) {
      // No record is made for a context with neither surfaces nor stages; if it has submissions,
      // the last loop still files them.
      if (context.stages.empty()) continue;
      std::vector<tpSurfaceStage>& stages = set.contextStages[key];
      for (const TRV::GpuTraceStage& s : context.stages) {
        stages.push_back(MakeStage(s, data.apiType));
        TPROFILER_LOG(LogLevelDebug, "DegenSurfStage [pid %u][contextID 0x%lx][stageID %d]", static_cast<unsigned>(pid),
                      static_cast<unsigned long>(context.contextID), static_cast<int>(stages.back().type));
      }
      tpRenderingStagesContext& record = FindOrAddContext(set.contexts, key);
      // Taken after the loop because push_back may have moved the array, including the part an
      // earlier conversion stored.
      record.stages = DataOrNull(stages);
      record.numStages = stages.size();
      continue;
    }

    auto group = submits.find(context.contextID);
    if (group != submits.end()) {
      AppendQueueSubmissions(set, key, group->second);
      // Erased so that the last loop, which files what is left, does not add the same submissions
      // twice.
      submits.erase(group);
    }
    std::vector<tpVulkanAPITrace>& queueList = set.queueSubmissions[key];
    std::vector<tpRenderingStagesSurface>& surfaces = set.surfaces[key];
    surfaces.reserve(surfaces.size() + context.surfaces.size());

    auto carried = frameEndCarryOver.find(key);
    // A context with no carried entry starts as if no frame had ended before it.
    FrameDelimiterRule rule(mask, carried != frameEndCarryOver.end() && carried->second, pid, context.contextID);
    TPROFILER_LOG(LogLevelDebug, "Number of surfaces: %zu. Previous surface %s end frame.", context.surfaces.size(),
                  rule.Ended() ? "WAS" : "WAS NOT");

    for (const TRV::GpuTraceSurface& s : context.surfaces) {
      // The index is the surface's place in the stored list, so it runs on across conversions:
      // with 3 surfaces stored, the next gets 3. A fresh key keeps the arrays of earlier surfaces
      // from being overwritten.
      const UniqueTraceDataKey surfaceKey{pid, context.contextID, surfaces.size()};
      tpRenderingStagesSurface out{};
      // Must come before the packet loop: it uses the previous surface's ending and then resets
      // it, and the packets below set it anew for the next surface.
      out.newFrame = rule.BeginSurface(s);
      std::vector<tpSurfaceCmdBufferFlag> flags;
      for (const auto& packet : s.dataPackets) {
        if (packet.marker == GPUScopeAPI::DvxGpuScopeMarkerCmdFlush) {
          // Larger reasons are capped, so a payload of 40 is stored and named as 28, while the log
          // still prints 40.
          const uint32_t reason = std::min(packet.payload[0], kMaxFlushReason);
          TPROFILER_LOG(LogLevelDebug, "Flush command buffer flag: %u - '%s'", packet.payload[0],
                        tprofiler_GetRenderingStagesCommandBufferFlagName(reason));
          // The order of the tests matters: a flush packet is never checked as an end of frame,
          // and an end-of-frame packet adds no flag.
          flags.push_back(reason);
        } else if (rule.IsEndOfFrame(packet)) {
          rule.EndOfFrame(packet, s);
        } else if (packet.marker == GPUScopeAPI::DvxGpuScopeMarkerTimeStampIB1) {
          flags.push_back(tpSurfaceCmdBufferFlagBegin);
        }
      }
      // Overwritten by each surface, so the last one's state remains. Contexts without surfaces
      // never get here and keep their earlier state.
      frameEndCarryOver[key] = rule.Ended();

      std::vector<tpSurfaceStage> stages;
      for (uint64_t index : s.stageIndices) {
        // Indices past the end are dropped, so numStages can be smaller than the index list: with
        // 5 stages, indices 3, 4 and 5 yield two.
        if (index < context.stages.size()) stages.push_back(MakeStage(context.stages[index], data.apiType));
      }

      out.startTime = s.startTime;
      out.endTime = s.endTime;
      out.surfaceID = s.surfaceID;
      out.width = s.width;
      out.height = s.height;
      out.colorBPP = s.colorBPP;
      out.depthBPP = s.depthBPP;
      out.stencilBPP = s.stencilBPP;
      out.MSAA = s.msaa;
      out.MRTs = s.renderTargets;
      out.numberOfBins = s.numBins;
      out.binWidth = s.binWidth;
      out.binHeight = s.binHeight;
      out.renderMode = s.renderMode;
      out.colorAttachmentAttributes = AttachmentAttributes(s, 2);
      out.depthAttachmentAttributes = AttachmentAttributes(s, 1);
      out.stencilAttachmentAttributes = AttachmentAttributes(s, 0);
      out.submissionID = s.submissionID;
      out.commandBuffer = s.commandBuffer;
      out.renderPass = s.renderPass;
      // Moving a vector keeps its array, so the record may point at it before it is stored.
      std::vector<tpSurfaceCmdBufferFlag>& storedFlags = set.cmdBufferFlags[surfaceKey] = std::move(flags);
      std::vector<tpSurfaceStage>& storedStages = set.surfaceStages[surfaceKey] = std::move(stages);
      out.cmdBufferFlags = DataOrNull(storedFlags);
      out.numCmdBufferFlags = storedFlags.size();
      out.stages = DataOrNull(storedStages);
      out.numStages = storedStages.size();
      surfaces.push_back(out);
    }

    tpRenderingStagesContext& record = FindOrAddContext(set.contexts, key);
    // The reserve or an append may have moved the array, so the record's pointer is renewed along
    // with the count, which covers surfaces of earlier conversions too.
    record.surfaces = DataOrNull(surfaces);
    record.numSurfaces = surfaces.size();
    PointAtQueueSubmissions(record, queueList);
  }

  // Submissions of contexts that brought no surfaces this time still belong to their context.
  for (const auto& group : submits) {
    const UniqueContextKey key{pid, group.first};
    AppendQueueSubmissions(set, key, group.second);
    // Finds the record made above for a context that had only stages, or adds one for a context
    // the data did not mention.
    PointAtQueueSubmissions(FindOrAddContext(set.contexts, key), set.queueSubmissions[key]);
  }
}

}  // namespace TProfiler
