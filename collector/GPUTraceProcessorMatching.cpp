// Matching the per-bin drawcalls of a surface to per-surface drawcalls whose counters are summed over
// the bins: by order within the stages (general approach) or by the stream's draw ids.
#include <algorithm>

#include "collector/GPUTraceProcessorImpl.h"
#include "gpuscope/GPUScopeNames.h"

namespace TRV {
namespace {

using namespace GPUScopeAPI;

// The same test decides which drawcalls AddClears collects and which ones the matching later takes
// from that list. If the two sides differed, positions in the lists would shift and counters would
// land on the wrong drawcall.
bool IsClear(uint32_t drawtype) {
  return drawtype == DvxGpuScopeDrawtypeClear || drawtype == DvxGpuScopeDrawtypeRBClear ||
         drawtype == DvxGpuScopeDrawtypeClearOnResolve;
}

// The checks both approaches make before matching. False when the surface is left as it is.
bool PrepareSurface(GPUTraceProcessor::Impl& processor, GpuTraceSurface*& surface) {
  surface = processor.CurrentSurface();
  if (surface == nullptr || !processor.HasScratchBinnedDrawcalls()) return false;
  // Matching reads binIndices[0] without a further check, so a surface with no bins has to stop
  // here.
  if (surface->binIndices.empty()) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "No bins recorded for this surface");
    return false;
  }
  if (!surface->drawcallIndices.empty()) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "Surface already has draw calls computed");
    // Emptied rather than refused, so matching builds the list anew and no drawcall is listed
    // twice.
    surface->drawcallIndices.clear();
  }
  return true;
}

// Calls visit(stage, binned) for every binned drawcall of every stage of the bin whose type `want`
// accepts.
template <typename Want, typename Visit>
void ForEachBinnedInStages(GPUTraceProcessor::Impl& processor, const GpuTraceBinData& bin, Want want, Visit visit) {
  // Visits in stage order and, within a stage, in drawcall order; the general approach pairs
  // drawcalls by this order. The references passed to visit point into the scratch lists of stages
  // and binned drawcalls, so visit must not append to those. MakeDrawcall appends to the drawcall
  // list and leaves them valid.
  for (uint64_t s : bin.stageIndices) {
    const GpuTraceStage* stage = processor.ScratchStage(s);
    if (stage == nullptr || !want(stage->type)) continue;
    for (uint64_t b : stage->binnedDrawcallIndices) {
      if (const GpuTraceBinnedDrawcall* binned = processor.ScratchBinnedDrawcall(b)) visit(*stage, *binned);
    }
  }
}

void RecomputeMetrics(GPUTraceProcessor::Impl& processor, GpuTraceDrawcall& drawcall) {
  processor.ProcessMetrics(drawcall.counterSums, drawcall.metricValues);
}

}  // namespace

// ---- General approach ------------------------------------------------------------------------------

uint64_t DrawcallSurfaceMetricsGeneral::MakeDrawcall(GpuTraceSurface& surface, const GpuTraceBinnedDrawcall& binned) {
  // The sums start at 0, not at the deltas of `binned`, because operator() later walks the first
  // bin again together with the others. With deltas 30 and 12 in two bins the total is 42;
  // starting from 30 would give 72.
  GpuTraceDrawcall drawcall;
  drawcall.drawtype = binned.drawtype;
  drawcall.counterSums.assign(binned.counterDeltas.size(), 0);
  RecomputeMetrics(*processor, drawcall);
  const uint64_t index = processor->AddDrawcall(std::move(drawcall));
  surface.drawcallIndices.push_back(index);
  return index;
}

void DrawcallSurfaceMetricsGeneral::AddAsyncCompute(GpuTraceSurface& surface) {
  const GpuTraceBinData* first = processor->ScratchBin(surface.binIndices[0]);
  if (first == nullptr) return;
  ForEachBinnedInStages(
      *processor, *first, [](uint32_t type) { return type == DvxGpuScopeStageAsyncCompute; },
      [&](const GpuTraceStage&, const GpuTraceBinnedDrawcall& binned) {
        if (binned.drawtype == DvxGpuScopeDrawtypeDispatch) asyncDrawcalls.push_back(MakeDrawcall(surface, binned));
      });
}

void DrawcallSurfaceMetricsGeneral::AddClears(GpuTraceSurface& surface) {
  clearsInVizPass = false;
  const GpuTraceBinData* first = processor->ScratchBin(surface.binIndices[0]);
  if (first == nullptr) return;
  ForEachBinnedInStages(
      *processor, *first, [](uint32_t type) { return type == DvxGpuScopeStageVizPass; },
      [&](const GpuTraceStage&, const GpuTraceBinnedDrawcall& binned) {
        if (IsClear(binned.drawtype)) clearsInVizPass = true;
      });
  if (clearsInVizPass || surface.binIndices.size() < 2) return;
  // The visibility pass holds no clears: they are the leading drawcalls of the second bin.
  const GpuTraceBinData* second = processor->ScratchBin(surface.binIndices[1]);
  if (second == nullptr) return;
  for (uint64_t b : second->binnedDrawcallIndices) {
    const GpuTraceBinnedDrawcall* binned = processor->ScratchBinnedDrawcall(b);
    // Stops at the first drawcall that is no clear: for clear, clear, draw, clear two clears are
    // collected.
    if (binned == nullptr || !IsClear(binned->drawtype)) break;
    clearDrawcalls.push_back(MakeDrawcall(surface, *binned));
  }
}

void DrawcallSurfaceMetricsGeneral::AddDrawcalls(GpuTraceSurface& surface) {
  const GpuTraceBinData* first = processor->ScratchBin(surface.binIndices[0]);
  if (first == nullptr) return;
  ForEachBinnedInStages(
      *processor, *first,
      [](uint32_t type) { return type == DvxGpuScopeStageVizPass || type == DvxGpuScopeStageRender; },
      [&](const GpuTraceStage&, const GpuTraceBinnedDrawcall& binned) {
        // Taken without a look at the drawtype: ProcessDvxDrawcall stores just draws, instanced
        // draws, dispatches and clears, and the matching accepts the same kinds.
        mainDrawcalls.push_back(MakeDrawcall(surface, binned));
      });
}

void DrawcallSurfaceMetricsGeneral::AccumulateDrawcallCounters(uint64_t drawcallIndex, uint64_t binnedIndex) {
  GpuTraceDrawcall* drawcall = processor->ScratchDrawcall(drawcallIndex);
  const GpuTraceBinnedDrawcall* binned = processor->ScratchBinnedDrawcall(binnedIndex);
  if (drawcall == nullptr || binned == nullptr) return;
  // Equal position does not prove that two drawcalls belong together, so the drawtype is compared
  // as well. A mismatch adds nothing, but the caller has already moved on in its list, so the
  // following pair still lines up.
  if (drawcall->drawtype != binned->drawtype) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "Drawtype mismatch: Drawcall %zu(%s) != BinDrawcall %zu(%s)",
                        static_cast<size_t>(drawcallIndex),
                        to_cstr(static_cast<DvxGpuScopeDrawtype>(drawcall->drawtype)), static_cast<size_t>(binnedIndex),
                        to_cstr(static_cast<DvxGpuScopeDrawtype>(binned->drawtype)));
    return;
  }
  drawcall->binnedDrawcallIndices.push_back(binnedIndex);
  processor->AddInto(drawcall->counterSums, binned->counterDeltas);
}

void DrawcallSurfaceMetricsGeneral::operator()() {
  GpuTraceSurface* surface = nullptr;
  if (!PrepareSurface(*processor, surface)) return;
  const uint32_t mode = surface->renderMode;
  const bool directOrBinning = mode == DvxRenderModeDirect || mode == DvxRenderModeBinning;
  if (directOrBinning) {
    AddAsyncCompute(*surface);
  } else if (mode == DvxRenderModeHwVizBinning) {
    AddAsyncCompute(*surface);
    AddClears(*surface);
  }
  // With a render mode other than these three the lists stay empty, so the loop below finds no
  // target and the surface ends up without drawcalls.
  if (directOrBinning || mode == DvxRenderModeHwVizBinning) AddDrawcalls(*surface);

  // Clears count with the main drawcalls where the visibility pass carries them or there is none.
  const bool clearsAreMain = directOrBinning || clearsInVizPass;
  for (uint64_t b : surface->binIndices) {
    const GpuTraceBinData* bin = processor->ScratchBin(b);
    if (bin == nullptr) continue;
    // Positions restart with each bin, so the n-th drawcall of a bin goes to the n-th entry of its
    // list. If the first bin gave two main drawcalls, a third one in a later bin gets
    // kNoTraceIndex and is left out.
    size_t async = 0, clear = 0, main = 0;
    auto next = [](const std::vector<uint64_t>& list, size_t& position) {
      return position < list.size() ? list[position++] : kNoTraceIndex;
    };
    ForEachBinnedInStages(
        *processor, *bin,
        [](uint32_t type) {
          return type == DvxGpuScopeStageVizPass || type == DvxGpuScopeStageRender ||
                 type == DvxGpuScopeStageAsyncCompute;
        },
        [&](const GpuTraceStage& stage, const GpuTraceBinnedDrawcall& binned) {
          uint64_t target = kNoTraceIndex;
          const uint32_t drawtype = binned.drawtype;
          if (stage.type == DvxGpuScopeStageAsyncCompute) {
            if (drawtype == DvxGpuScopeDrawtypeDispatch) target = next(asyncDrawcalls, async);
          } else if (IsClear(drawtype) && !clearsAreMain) {
            // Clears advance a position of their own, so that they do not shift the pairing of the
            // draws around them.
            target = next(clearDrawcalls, clear);
          } else if (drawtype == DvxGpuScopeDrawtypeDraw || drawtype == DvxGpuScopeDrawtypeDispatch ||
                     drawtype == DvxGpuScopeDrawtypeInstancedDraw || IsClear(drawtype)) {
            target = next(mainDrawcalls, main);
          }
          if (target != kNoTraceIndex) AccumulateDrawcallCounters(target, binned.index);
        });
  }
  // Metrics wait until the sums over the bins are complete; they replace the values MakeDrawcall
  // computed from zero sums.
  for (uint64_t d : surface->drawcallIndices) {
    if (GpuTraceDrawcall* drawcall = processor->ScratchDrawcall(d)) RecomputeMetrics(*processor, *drawcall);
  }
  // This object lives on in matchDrawcalls between surfaces, so indices left here would be matched
  // against the next surface.
  asyncDrawcalls.clear();
  clearDrawcalls.clear();
  mainDrawcalls.clear();
  clearsInVizPass = false;
}

// ---- Draw-id matching ------------------------------------------------------------------------------

void DrawcallSurfaceMetricsDrawID::AccumulateDrawcallCounters(const GpuTraceBinnedDrawcall& binned) {
  auto found = byDrawId.find(binned.drawId);
  // The first binned drawcall with an id creates the record and fixes its drawtype; later ones
  // with that id must agree to be counted.
  if (found == byDrawId.end()) {
    GpuTraceDrawcall drawcall;
    drawcall.drawtype = binned.drawtype;
    drawcall.drawId = binned.drawId;
    drawcall.counterSums.assign(binned.counterDeltas.size(), 0);
    found = byDrawId.emplace(binned.drawId, std::move(drawcall)).first;
  }
  GpuTraceDrawcall& drawcall = found->second;
  if (drawcall.drawtype != binned.drawtype) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "Drawtype mismatch: Drawcall (%s) != BinDrawcall %zu(%s)",
                        to_cstr(static_cast<DvxGpuScopeDrawtype>(drawcall.drawtype)),
                        static_cast<size_t>(binned.drawId), to_cstr(static_cast<DvxGpuScopeDrawtype>(binned.drawtype)));
    return;
  }
  drawcall.binnedDrawcallIndices.push_back(binned.index);
  processor->AddInto(drawcall.counterSums, binned.counterDeltas);
}

void DrawcallSurfaceMetricsDrawID::operator()() {
  GpuTraceSurface* surface = nullptr;
  if (!PrepareSurface(*processor, surface)) return;
  for (uint64_t b : surface->binIndices) {
    const GpuTraceBinData* bin = processor->ScratchBin(b);
    if (bin == nullptr) continue;
    // Reads the bin's own drawcall list, so unlike the general approach neither stage type nor
    // render mode plays a part, and a drawcall missing from the first bin is still counted.
    for (uint64_t i : bin->binnedDrawcallIndices) {
      if (const GpuTraceBinnedDrawcall* binned = processor->ScratchBinnedDrawcall(i))
        AccumulateDrawcallCounters(*binned);
    }
  }
  std::vector<GpuTraceDrawcall> ordered;
  ordered.reserve(byDrawId.size());
  for (auto& entry : byDrawId) {
    RecomputeMetrics(*processor, entry.second);
    ordered.push_back(std::move(entry.second));
  }
  byDrawId.clear();
  // A hash map has no defined order, so sorting by id makes the output order repeatable. Ids are
  // keys of the map, hence there are no ties. Sorting has to come before AddDrawcall, which hands
  // out the indices.
  std::sort(ordered.begin(), ordered.end(),
            [](const GpuTraceDrawcall& a, const GpuTraceDrawcall& b) { return a.drawId < b.drawId; });
  for (GpuTraceDrawcall& drawcall : ordered) {
    const uint64_t index = processor->AddDrawcall(std::move(drawcall));
    surface->drawcallIndices.push_back(index);
  }
}

}  // namespace TRV
