// What the trace processor makes of each decoded record: stages from headers and footers (with
// preemption and merging), per-bin drawcalls with counter deltas, surfaces and bins, the current time
// from timestamp counters, and metric values.
#include <cmath>

#include "collector/GPUTraceProcessorImpl.h"

namespace TRV {
namespace {

using namespace GPUScopeAPI;

// A counter id holds the group in its low 32 bits and the countable in the high 32, as
// ProcessMetrics unpacks it: group 5, countable 3 is 12884901893. With countable 0 the id equals
// the group number.
constexpr uint64_t kTimestampCounter = 0;           // group 0, countable 0
constexpr uint64_t kAlwaysOnTimestampCounter = 27;  // group 27, countable 0

// Stages that a preemption interrupts and that resume after it.
bool IsResumableStage(uint32_t type) {
  return type == DvxGpuScopeStageVizPass || type == DvxGpuScopeStageRender || type == DvxGpuScopeStageAsyncCompute;
}

// Walks a list from its last entry backwards, passing over entries `skip` accepts; stops at the first
// other entry or at the first one, which is then taken whatever it is. Null for an empty list.
template <typename Record, typename Lookup, typename Skip>
Record* FindBackwards(const std::vector<uint64_t>& indices, Lookup lookup, Skip skip) {
  // For render, preempt, preempt with preempt skipped, the render entry is returned; for a lone
  // preempt the preempt itself is. Callers therefore still have to check what they got.
  for (size_t i = indices.size(); i-- > 0;) {
    Record* record = lookup(indices[i]);
    if (record == nullptr) return nullptr;
    if (i == 0 || !skip(*record)) return record;
  }
  return nullptr;
}

// ---- Scratch records -------------------------------------------------------------------------------

template <typename Record>
Record* At(std::vector<Record>& list, uint64_t base, uint64_t index) {
  // The first test also keeps the unsigned subtraction from wrapping. With base 100 and 3 records,
  // 100 to 102 are valid. The returned pointer lasts until the next append to the same list, which
  // may move the records.
  if (index < base || index - base >= list.size()) return nullptr;
  return &list[static_cast<size_t>(index - base)];
}

// A record's index is its position in the output list once the report is committed.
template <typename Record>
uint64_t Append(std::vector<Record>& list, uint64_t base, Record record) {
  // With base 40 and two records in the list the new one gets index 42. The index stays right as
  // long as base does not change while the report is built.
  record.index = base + list.size();
  list.push_back(std::move(record));
  return list.back().index;
}
}  // namespace

GpuTraceSurface* GPUTraceProcessor::Impl::CurrentSurface() {
  return currentSurface == kNoTraceIndex ? nullptr : At(scratch.surfaces, surfaceBase, currentSurface);
}
GpuTraceStage* GPUTraceProcessor::Impl::ScratchStage(uint64_t index) { return At(scratch.stages, stageBase, index); }
GpuTraceBinnedDrawcall* GPUTraceProcessor::Impl::ScratchBinnedDrawcall(uint64_t index) {
  return At(scratch.binnedDrawcalls, binnedDrawcallBase, index);
}
GpuTraceDrawcall* GPUTraceProcessor::Impl::ScratchDrawcall(uint64_t index) {
  return At(scratch.drawcalls, drawcallBase, index);
}
GpuTraceBinData* GPUTraceProcessor::Impl::ScratchBin(uint64_t index) { return At(scratch.bins, binBase, index); }

uint64_t GPUTraceProcessor::Impl::AddStage(GpuTraceStage record) {
  return Append(scratch.stages, stageBase, std::move(record));
}
uint64_t GPUTraceProcessor::Impl::AddSurface(GpuTraceSurface record) {
  return Append(scratch.surfaces, surfaceBase, std::move(record));
}
uint64_t GPUTraceProcessor::Impl::AddBinnedDrawcall(GpuTraceBinnedDrawcall record) {
  return Append(scratch.binnedDrawcalls, binnedDrawcallBase, std::move(record));
}
uint64_t GPUTraceProcessor::Impl::AddDrawcall(GpuTraceDrawcall record) {
  return Append(scratch.drawcalls, drawcallBase, std::move(record));
}

// Operands may come from reports with other counter lists (a preemption resumed across reports), so
// both operations size their result by the current counters.
std::vector<uint64_t> GPUTraceProcessor::Impl::Difference(const std::vector<uint64_t>& a,
                                                          const std::vector<uint64_t>& b) const {
  std::vector<uint64_t> result(counters.size(), 0);
  // Unsigned subtraction wraps modulo 2^64, so a counter that overflowed between two samples still
  // gives the right delta: 5 minus 18446744073709551613 is 8.
  for (size_t i = 0; i < result.size(); ++i) result[i] = (i < a.size() ? a[i] : 0) - (i < b.size() ? b[i] : 0);
  return result;
}

void GPUTraceProcessor::Impl::AddInto(std::vector<uint64_t>& dst, const std::vector<uint64_t>& src) const {
  dst.resize(counters.size(), 0);
  for (size_t i = 0; i < dst.size() && i < src.size(); ++i) dst[i] += src[i];
}

void GPUTraceProcessor::Impl::ResetStage() { currentStage = GpuTraceStage(); }

void GPUTraceProcessor::Impl::ResetBinnedDrawcall() { currentBinnedDrawcall = GpuTraceBinnedDrawcall(); }

// The current binned drawcall becomes the begin of the next drawcall; its deltas hold the baseline.
void GPUTraceProcessor::Impl::BeginBinnedDrawcall(uint32_t stage, const std::vector<uint64_t>& values) {
  // Sets these four fields and leaves the rest, so callers reset the record first; otherwise the
  // id or metrics of an earlier drawcall could remain.
  currentBinnedDrawcall.drawtype = DvxGpuScopeDrawtypeBegin;
  currentBinnedDrawcall.stage = stage;
  currentBinnedDrawcall.startTime = now;
  currentBinnedDrawcall.counterDeltas = values;
}

// ---- Counters and metrics --------------------------------------------------------------------------

void GPUTraceProcessor::Impl::ProcessCounters(const std::vector<uint64_t>& values) {
  // The clock type decides which counter is the time source, so it must be set before samples are
  // read; the header and the CP time-sync data packet do that.
  const bool alwaysOn = correlation.GetClockType() == GPUTimestampCorrelation::CLOCK_TYPE_19_2;
  const uint64_t timestamp = alwaysOn ? kAlwaysOnTimestampCounter : kTimestampCounter;
  for (size_t i = 0; i < counters.size() && i < values.size(); ++i) {
    if (counters[i] != timestamp) continue;
    now = static_cast<uint64_t>(correlation.GetShiftedTS(values[i]));
    GpuTraceSurface* surface = CurrentSurface();
    // 0 stands for a start not yet known: the first timestamp sampled after the surface record
    // becomes its start.
    if (surface != nullptr && surface->startTime == 0) surface->startTime = now;
  }
}

void GPUTraceProcessor::Impl::ProcessMetrics(const std::vector<uint64_t>& values,
                                             std::unordered_map<GPUGLMetric*, double>& metricValues) {
  // Values from a different counter list cannot be paired with the current one, so metricValues
  // stays as it was.
  if (values.size() != counters.size()) return;
  std::vector<MetricCountable> countables;
  countables.reserve(counters.size());
  for (uint64_t pair : counters) countables.push_back({static_cast<uint32_t>(pair), static_cast<uint32_t>(pair >> 32)});
  metricAPI.CalculateMetricValuesFromCountables(
      kMetricCaptureTypeGpuScope, countables, values, activeMetrics, 1000000,
      [&metricValues](GPUGLMetric* metric, double value) { metricValues[metric] = std::isnan(value) ? 0.0 : value; });
}

// ---- Header, program, marker, data -----------------------------------------------------------------

void GPUTraceProcessor::Impl::ProcessDvxGpuScopeHeader(GPUScopeParser*, const DvxGpuScopeHeaderStruct* r) {
  scratch.headers.push_back(*r);
  counters = r->counters;
  for (uint64_t pair : counters) {
    if (pair == kAlwaysOnTimestampCounter) correlation.SetClockType(GPUTimestampCorrelation::CLOCK_TYPE_19_2);
  }
  // The first header settles the matching and later ones keep it. The callable stored below holds
  // `this` and its own work lists, so the Impl must stay at its address while the callable is in
  // use.
  if (matchingChosen) return;
  matchingChosen = true;
  // Only the GL ES stream carries draw ids; a Vulkan drawcall's id is always the "none" value.
  if (options.useDrawID && apiType == GPUScopeAPITypeDvx && r->version >= 15) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "DrawcallProcessing: Using drawID");
    matchDrawcalls = DrawcallSurfaceMetricsDrawID(this);
  } else {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "DrawcallProcessing: Using general approach");
    matchDrawcalls = DrawcallSurfaceMetricsGeneral(this);
  }
}

void GPUTraceProcessor::Impl::ProcessDvxProgram(GPUScopeParser*, const DvxGpuScopeProgramPacketStruct* r) {
  scratch.programs.push_back(*r);
}

void GPUTraceProcessor::Impl::ProcessDvxMarker(GPUScopeParser*, const DvxGpuScopeMarkerPacketStruct* r) {
  if (r->marker == DvxGpuScopeMarkerNewFrame) {
    pendingMarkers.push_back(DvxGpuScopeMarkerNewFrame);
    return;
  }
  if (r->marker != DvxGpuScopeMarkerNewBin) return;
  GpuTraceSurface* surface = CurrentSurface();
  // A direct-mode surface has a single bin.
  if (surface == nullptr || surface->renderMode == DvxRenderModeDirect) return;
  // A stage built from drawcalls belongs to the bin that ends here, so it is stored first, while
  // currentBin still collects that bin. A bin without drawcalls is not stored; its stages remain
  // listed in the surface.
  ProcessDrawcallStageMetrics();
  if (!currentBin.binnedDrawcallIndices.empty()) StoreBin();
  currentBin = CurrentBin();
}

void GPUTraceProcessor::Impl::ProcessDvxData(GPUScopeParser*, const DvxGpuScopeDataPacketStruct* r) {
  const uint32_t marker = r->marker;
  GpuTraceSurface* surface = CurrentSurface();
  if (surface != nullptr && (marker == DvxGpuScopeMarkerCmdFlush || marker == DvxGpuScopeMarkerUser)) {
    surface->dataPackets.push_back(*r);
  } else if (marker == DvxGpuScopeMarkerTimeStampIB1) {
    pendingDataPackets.push_back(*r);  // belongs to the next surface
  }
  if (marker == DvxGpuScopeMarkerTimeSyncCP) correlation.SetClockType(GPUTimestampCorrelation::CLOCK_TYPE_600_CP);
  if (marker == DvxGpuScopeMarkerTimeSync || marker == DvxGpuScopeMarkerTimeSyncCP ||
      marker == DvxGpuScopeMarkerTimeSyncKtime)
    correlation.StoreTimeMarker(r, static_cast<DvxGpuScopeMarker>(marker));
}

// ---- Stages ----------------------------------------------------------------------------------------

void GPUTraceProcessor::Impl::SavePreemptionState(const std::vector<uint64_t>& values) {
  // What was interrupted is looked up once; a further save with a stage type already known updates
  // just the time and the counter values.
  if (preemption.savedStageType == 0) {
    const GpuTraceStage* stage = nullptr;
    // A stage still open from its header is the interrupted one. Otherwise it has been stored
    // already, as with stages built from drawcalls, and is found in the current bin behind the
    // preempt stages that follow it.
    if (!currentStage.fromDrawcalls && IsResumableStage(currentStage.type)) {
      stage = &currentStage;
    } else {
      stage = FindBackwards<GpuTraceStage>(
          currentBin.stageIndices, [this](uint64_t i) { return ScratchStage(i); },
          [](const GpuTraceStage& s) { return s.type == DvxGpuScopeStagePreempt; });
    }
    const GpuTraceBinnedDrawcall* binned = FindBackwards<GpuTraceBinnedDrawcall>(
        currentBin.binnedDrawcallIndices, [this](uint64_t i) { return ScratchBinnedDrawcall(i); },
        [](const GpuTraceBinnedDrawcall& b) { return b.stage == 0; });
    if (stage != nullptr) preemption.savedStageType = stage->type;
    if (binned != nullptr) {
      preemption.savedBinnedStage = binned->stage;
      preemption.savedBinnedDrawtype = binned->drawtype;
      preemption.savedHadDrawcall = binned->drawtype != DvxGpuScopeDrawtypeNone;
    }
  }
  preemption.savedTime = now;
  preemption.savedValues = values;
}

void GPUTraceProcessor::Impl::StoreStage() {
  GpuTraceSurface* surface = CurrentSurface();
  GpuTraceStage* last = nullptr;
  if (surface != nullptr && !surface->stageIndices.empty() && options.mergeStages)
    last = ScratchStage(surface->stageIndices.back());
  // Visibility stages in a row are merged; render stages are merged when the earlier one saw a
  // repeated header. The merged stage keeps its index and start time, and the new part adds no
  // entry to the bin or surface lists.
  if (last != nullptr && last->type == currentStage.type &&
      (currentStage.type == DvxGpuScopeStageVizPass ||
       (currentStage.type == DvxGpuScopeStageRender && last->restarted))) {
    AddInto(last->counterDeltas, currentStage.counterDeltas);
    last->endTime = currentStage.endTime;
    // Computed anew from the summed counters, since metrics such as ratios cannot be added up.
    ProcessMetrics(last->counterDeltas, last->metricValues);
    last->binnedDrawcallIndices.insert(last->binnedDrawcallIndices.end(), currentStage.binnedDrawcallIndices.begin(),
                                       currentStage.binnedDrawcallIndices.end());
    ResetStage();
    return;
  }
  ProcessMetrics(currentStage.counterDeltas, currentStage.metricValues);
  currentStage.submissionID = submissionID;
  currentStage.commandBuffer = commandBuffer;
  const uint64_t index = AddStage(std::move(currentStage));
  currentBin.stageIndices.push_back(index);
  if (surface != nullptr) surface->stageIndices.push_back(index);
  ResetStage();
}

void GPUTraceProcessor::Impl::ProcessDrawcallStageMetrics() {
  // Does nothing for a stage opened by a header, whose counters come from the stage samples, so
  // callers may call this at a boundary without checking.
  if (currentStage.type == 0 || !currentStage.fromDrawcalls) return;
  currentStage.counterDeltas.assign(counters.size(), 0);
  for (uint64_t i : currentStage.binnedDrawcallIndices) {
    if (const GpuTraceBinnedDrawcall* binned = ScratchBinnedDrawcall(i))
      AddInto(currentStage.counterDeltas, binned->counterDeltas);
  }
  ProcessMetrics(currentStage.counterDeltas, currentStage.metricValues);
  currentStage.endTime = now;
  const uint64_t index = AddStage(std::move(currentStage));
  if (GpuTraceSurface* surface = CurrentSurface()) surface->stageIndices.push_back(index);
  currentBin.stageIndices.push_back(index);
  ResetStage();
  // The baseline goes with the stage: a drawcall after this needs a new begin marker or a baseline
  // restored after a preemption.
  ResetBinnedDrawcall();
}

// A preempt stage in progress ends at the next preempt header or drawcall.
bool GPUTraceProcessor::Impl::CloseOpenPreemptStage(const std::vector<uint64_t>& values) {
  if (currentStage.type != DvxGpuScopeStagePreempt || stageState != 1) return false;
  currentStage.endTime = now;
  currentStage.counterDeltas = Difference(values, currentStage.counterDeltas);
  StoreStage();
  stageState = 0;
  return true;
}

void GPUTraceProcessor::Impl::ProcessDvxStage(GPUScopeParser*, const DvxGpuScopeStagePacketStruct* r) {
  const uint32_t type = r->stage;
  const std::vector<uint64_t>& values = r->values;
  // This call and the next must come first: the stage times below use `now`, and a stage built
  // from drawcalls has to be stored before currentStage is reused.
  ProcessCounters(values);
  ProcessDrawcallStageMetrics();
  currentStage.counterDeltas.resize(values.size(), 0);

  if (r->event == DvxGpuScopeEventHeader && type == DvxGpuScopeStagePreempt) {
    SavePreemptionState(values);
    // A stage left open by its header is cut here. One built from drawcalls was stored above, so
    // its type is 0 by now and nothing is stored twice.
    if (!CloseOpenPreemptStage(values) && currentStage.type != 0 && IsResumableStage(preemption.savedStageType)) {
      // The interrupted stage ends where the preemption began.
      currentStage.type = preemption.savedStageType;
      currentStage.restarted = false;
      currentStage.endTime = now;
      currentStage.counterDeltas = Difference(values, currentStage.counterDeltas);
      StoreStage();
    }
  }

  if (r->event == DvxGpuScopeEventHeader) {
    // State saved at a preempt header is dropped again here; what a resumed stage or drawcall uses
    // was saved at the preempt footer.
    preemption = PreemptionState();
    // The same stage announced again while open keeps its first start: headers at 10 and 25 with a
    // footer at 40 give a delta of 30. The flag lets StoreStage merge a following render stage.
    if (stageState == 1 && currentStage.type == type) {
      currentStage.restarted = true;
      return;
    }
    if (stageState == 1) currentStage.restarted = false;
    currentStage.type = type;
    currentStage.startTime = now;
    currentStage.endTime = 0;
    currentStage.counterDeltas = values;  // the start values while the stage is open
    currentStage.binnedDrawcallIndices.clear();
    stageState = 1;
    return;
  }

  if (r->event != DvxGpuScopeEventFooter) {
    TRACE_PROCESSOR_LOG(LogLevelDebug, "%s UNHANDLED EVENT", "ProcessDvxStage");
    return;
  }
  if (stageState == 1 && currentStage.type == type) {
    currentStage.endTime = now;
    stageState = 2;
  } else if (currentStage.type == type) {
    return;
  } else if (preemption.savedStageType == 0) {
    // With no open stage of this type and no interrupted one on record there are no start values,
    // so no stage can be made from this footer.
    stageState = 2;
    return;
  } else {
    // The footer of a stage that a preemption interrupted: it resumed where the preemption ended.
    currentStage.type = type;
    currentStage.restarted = false;
    // Start time and start values are those saved at the preempt footer, so the preemption's own
    // counts stay out of the resumed stage.
    currentStage.startTime = preemption.savedTime;
    currentStage.endTime = now;
    currentStage.counterDeltas = preemption.savedValues;
    currentStage.binnedDrawcallIndices.clear();
    stageState = 2;
    preemption = PreemptionState();
  }
  currentStage.counterDeltas = Difference(values, currentStage.counterDeltas);
  if (type != DvxGpuScopeStagePreempt) {
    StoreStage();
    return;
  }
  currentStage.endTime = now;
  StoreStage();
  stageState = 0;
  // Comes after StoreStage: currentStage is empty by then, so the search goes back through the bin
  // past the preempt stage just stored.
  SavePreemptionState(values);  // the interrupted stage resumes from here
}

// ---- Drawcalls -------------------------------------------------------------------------------------

void GPUTraceProcessor::Impl::ProcessDvxDrawcall(GPUScopeParser*, const DvxGpuScopeDrawcallPacketStruct* r) {
  const uint32_t stage = r->stage;
  const uint32_t drawtype = r->drawtype;
  const std::vector<uint64_t>& values = r->values;
  ProcessCounters(values);

  CloseOpenPreemptStage(values);
  if (preemption.savedHadDrawcall && IsResumableStage(preemption.savedBinnedStage)) {
    // Drawing resumes after a preemption: the next drawcall counts from where the preemption began.
    ResetBinnedDrawcall();
    // The baseline is the sample saved at the preempt footer: if that read 70 and the next
    // drawcall ends at 90, the drawcall gets 20.
    currentBinnedDrawcall.drawtype = DvxGpuScopeDrawtypeBegin;
    currentBinnedDrawcall.stage = stage;
    currentBinnedDrawcall.startTime = preemption.savedTime;
    currentBinnedDrawcall.counterDeltas = preemption.savedValues;
    currentStage.type = stage;
    currentStage.startTime = now;
    currentStage.fromDrawcalls = true;
  }
  // Used once: without this, the next drawcall would again count from the old baseline.
  preemption = PreemptionState();

  // Drawcalls whose stage has no open header build the stage themselves: it is marked
  // fromDrawcalls and its counters are summed from them when it ends. While a stage opened by a
  // header has the same type, drawcalls just join it.
  if (currentStage.type != stage) {
    if (currentStage.type != 0) {
      currentStage.endTime = now;
      ProcessDrawcallStageMetrics();
    }
    currentStage.type = stage;
    currentStage.fromDrawcalls = true;
    currentStage.startTime = now;
  }

  switch (drawtype) {
    case DvxGpuScopeDrawtypeNone:
      TRACE_PROCESSOR_LOG(LogLevelDebug, "Unexpected DvxGpuScopeDrawtype DvxGpuScopeDrawtypeNone");
      return;
    case DvxGpuScopeDrawtypeDraw:
    case DvxGpuScopeDrawtypeClear:
    case DvxGpuScopeDrawtypeDispatch:
    case DvxGpuScopeDrawtypeRBClear:
    case DvxGpuScopeDrawtypeClearOnResolve:
    case DvxGpuScopeDrawtypeInstancedDraw: {
      // Without a begin there is no baseline, and raw counter values would pass for a delta.
      if (currentBinnedDrawcall.drawtype != DvxGpuScopeDrawtypeBegin) {
        TRACE_PROCESSOR_LOG(LogLevelDebug, "Skipping drawcall: drawcall before begin marker");
        return;
      }
      currentBinnedDrawcall.endTime = now;
      currentStage.endTime = now;
      currentBinnedDrawcall.drawtype = drawtype;
      currentBinnedDrawcall.drawId = static_cast<uint32_t>(r->drawId);
      // The sample that ends one drawcall begins the next. Begin at 100, draw at 130, draw at 175
      // gives deltas 30 and 45.
      currentBinnedDrawcall.counterDeltas = Difference(values, currentBinnedDrawcall.counterDeltas);
      ProcessMetrics(currentBinnedDrawcall.counterDeltas, currentBinnedDrawcall.metricValues);
      const uint64_t index = AddBinnedDrawcall(std::move(currentBinnedDrawcall));
      currentStage.binnedDrawcallIndices.push_back(index);
      currentBin.binnedDrawcallIndices.push_back(index);
      ResetBinnedDrawcall();
      BeginBinnedDrawcall(stage, values);
      return;
    }
    case DvxGpuScopeDrawtypeBegin:
      ResetBinnedDrawcall();
      BeginBinnedDrawcall(stage, values);
      return;
    case DvxGpuScopeDrawtypeBlit:
      TRACE_PROCESSOR_LOG(LogLevelDebug, "Skipping drawcall: %s", "DvxGpuScopeDrawtypeBlit");
      // The blit's counters belong to no drawcall: the next one counts from here.
      if (currentBinnedDrawcall.drawtype == DvxGpuScopeDrawtypeBegin) {
        // With begin at 100, blit at 140 and draw at 150 the draw gets 10, not 50.
        currentStage.endTime = now;
        currentBinnedDrawcall.startTime = now;
        currentBinnedDrawcall.stage = stage;
        currentBinnedDrawcall.counterDeltas = values;
      }
      return;
    default:
      TRACE_PROCESSOR_LOG(LogLevelDebug, "Invalid DvxGpuScopeDrawtype value: %d", static_cast<int>(drawtype));
      return;
  }
}

// ---- Surfaces and bins -----------------------------------------------------------------------------

void GPUTraceProcessor::Impl::StoreBin() {
  GpuTraceBinData bin;
  bin.stageIndices = std::move(currentBin.stageIndices);
  bin.binnedDrawcallIndices = std::move(currentBin.binnedDrawcallIndices);
  currentBin.stageIndices.clear();
  currentBin.binnedDrawcallIndices.clear();
  const uint64_t index = Append(scratch.bins, binBase, std::move(bin));
  if (GpuTraceSurface* surface = CurrentSurface()) surface->binIndices.push_back(index);
}

// Closes what is open in the current surface and matches its drawcalls.
void GPUTraceProcessor::Impl::EndCurrentSurface() {
  // Needs a current surface, as the pointer is not checked. The order of steps matters: the
  // drawcall stage enters the bin, the bin enters the surface, and matching reads both.
  if (GpuTraceSurface* surface = CurrentSurface(); surface->endTime == 0) surface->endTime = now;
  ProcessDrawcallStageMetrics();
  if (!currentBin.stageIndices.empty()) StoreBin();
  // Set by ProcessDvxGpuScopeHeader; an empty std::function would throw, so a header must come
  // before the first surface ends.
  matchDrawcalls();
}

void GPUTraceProcessor::Impl::ProcessDvxSurface(GPUScopeParser*, const DvxGpuScopeSurfacePacketStruct* r) {
  if (CurrentSurface() != nullptr) {
    // A new surface record ends the one before. This must happen before AddSurface below, since
    // the helpers store into whatever currentSurface names. The resets then keep open stages,
    // baselines and preemptions from leaking into the new surface.
    EndCurrentSurface();
    currentBin = CurrentBin();
    ResetBinnedDrawcall();
    ResetStage();
    stageState = 0;
    preemption = PreemptionState();
  }
  GpuTraceSurface surface;
  surface.width = r->width;
  surface.height = r->height;
  surface.renderTargets = r->RT;
  surface.msaa = r->MSAA;
  surface.stencilBPP = r->stencil;
  surface.depthBPP = r->depth;
  surface.colorBPP = r->color;
  surface.numBins = r->numBins;
  surface.binWidth = r->binWidth;
  surface.binHeight = r->binHeight;
  surface.submissionID = r->submissionId;
  // Widened before the shift, as shifting a 32-bit value by 32 is undefined: low 0x1000 and high
  // 0x2 give 0x200001000.
  surface.surfaceID = uint64_t{r->surfacePtrLo} + (uint64_t{r->surfacePtrHi} << 32);
  surface.renderMode = r->renderMode;
  surface.bucketId = r->bucketId;
  surface.tiledMask = r->tiledMask;
  surface.compressedMask = r->compressedMask;
  surface.commandBuffer = uint64_t{r->extra[0]} | (uint64_t{r->extra[1]} << 32);
  surface.renderPass = uint64_t{r->extra[2]} | (uint64_t{r->extra[3]} << 32);
  // Markers and IB1 timestamps that came before this record go to this surface; clearing
  // afterwards keeps them from reaching another one.
  surface.markers = std::move(pendingMarkers);
  surface.dataPackets = std::move(pendingDataPackets);
  pendingMarkers.clear();
  pendingDataPackets.clear();
  currentSurface = AddSurface(std::move(surface));
}

}  // namespace TRV
