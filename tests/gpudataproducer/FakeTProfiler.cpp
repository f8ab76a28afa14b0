/*
 * Stands in for the profiler's C API, so that tests can script what it returns and see how it was
 * called. A test queues results on the single FakeTProfiler; the C functions at the end forward to
 * that same object, which turns a scripted result into linked C records and logs the call. One
 * result set at most is live at a time: the next Poll, Stop or Free destroys it, and pointers into
 * it end there. One mutex guards the script, the log and the live set, and methods ending in
 * Locked expect it to be held.
 */
#include "tests/gpudataproducer/FakeTProfiler.h"

#include <cstring>

namespace lumagrid::fake_tprofiler {

// The records of one handed-out result set, laid out as the C API hands them out.
struct FakeTProfiler::Published {
  // Owns the stages and command buffers that the records below point into, so it must stay
  // unchanged for as long as the set is handed out.
  FakeResultSet source;
  std::vector<tpRenderingStagesContext> contexts;
  std::vector<std::vector<tpRenderingStagesSurface>> surfacesByContext;
  std::vector<std::vector<tpVulkanAPITrace>> submitsByContext;
  tpRenderingStagesData data{};

  // Overwrites the records before their memory is released, so that a reader holding on to them
  // does not find plausible old values. FakeSurface and FakeSubmit objects are left alone, because
  // they own vectors whose destructors still have to run; only the plain records inside them are
  // overwritten.
  ~Published() {
    for (FakeContext& context : source.contexts) {
      for (FakeSurface& surface : context.surfaces) Scribble(surface.stages);
      for (FakeSubmit& submit : context.submits) Scribble(submit.commandBuffers);
      Scribble(context.stages);
    }
    for (auto& list : surfacesByContext) Scribble(list);
    for (auto& list : submitsByContext) Scribble(list);
    Scribble(contexts);
  }

  // Works on raw bytes, so T must be a plain record with nothing to destroy. The vector keeps its
  // size and storage.
  template <typename T>
  static void Scribble(std::vector<T>& items) {
    if (!items.empty()) std::memset(static_cast<void*>(items.data()), 0xA5, items.size() * sizeof(T));
  }
};

FakeTProfiler& FakeTProfiler::Get() {
  // Allocated once and never deleted, so calls arriving while the process shuts down still find a
  // live object.
  static FakeTProfiler* fake = new FakeTProfiler;
  return *fake;
}

// Results are used up in the order queued, one for each Poll. A nullopt scripts a failure: that
// Poll gives a null pointer and tpResultInvalidState.
void FakeTProfiler::QueuePollResult(std::optional<FakeResultSet> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  pollResults_.push_back(std::move(result));
}

// Good for one Stop only; setting it again before then replaces the earlier result.
void FakeTProfiler::SetStopResult(FakeResultSet result) {
  std::lock_guard<std::mutex> lock(mutex_);
  stopResult_ = std::move(result);
}

void FakeTProfiler::SetDeselectResult(tpResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  deselectResult_ = result;
}

// Changes only what Free returns. The live result set is released whatever the value.
void FakeTProfiler::SetFreeResult(tpResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  freeResult_ = result;
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<FakeCall> FakeTProfiler::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t FakeTProfiler::CountCalls(const std::string& name) const {
  size_t count = 0;
  for (const FakeCall& call : Calls()) count += call.name == name ? 1 : 0;
  return count;
}

// Blocks until the log holds at least this many calls of that name, or returns false on timeout.
// Calls already logged count too: with one "poll" logged and count 2, one more is enough.
bool FakeTProfiler::WaitForCalls(const std::string& name, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    // Counts directly over calls_, since CountCalls would lock the mutex that is already held
    // here.
    size_t seen = 0;
    for (const FakeCall& call : calls_) seen += call.name == name ? 1 : 0;
    return seen >= count;
  });
}

void FakeTProfiler::RecordLocked(FakeCall call) {
  // Stamped under the lock, so the times in the log never run backwards.
  call.when = std::chrono::steady_clock::now();
  calls_.push_back(std::move(call));
  changed_.notify_all();
}

void FakeTProfiler::ReleaseLocked() { published_.reset(); }

// Releases the previous set, then builds the new one on the heap, where its address stays fixed.
// Returns null for nullopt, in which case the old set is gone as well.
const tpRenderingStagesData* FakeTProfiler::PublishLocked(std::optional<FakeResultSet> result) {
  ReleaseLocked();
  if (!result) return nullptr;
  published_ = std::make_unique<Published>();
  Published& p = *published_;
  p.source = std::move(*result);
  // The outer lists get their full size up front, and each inner list is filled before its data
  // pointer is taken; growing one afterwards would leave the context's pointer dangling.
  p.surfacesByContext.resize(p.source.contexts.size());
  p.submitsByContext.resize(p.source.contexts.size());
  for (size_t c = 0; c < p.source.contexts.size(); ++c) {
    FakeContext& context = p.source.contexts[c];
    for (FakeSurface& surface : context.surfaces) {
      tpRenderingStagesSurface record = surface.surface;
      // The pointer and count from the test's own record are replaced by those of the vector
      // beside it. Empty lists are given as null with a count of 0.
      record.stages = surface.stages.empty() ? nullptr : surface.stages.data();
      record.numStages = surface.stages.size();
      p.surfacesByContext[c].push_back(record);
    }
    for (FakeSubmit& submit : context.submits) {
      tpVulkanAPITrace record = submit.submit;
      record.commandBuffers = submit.commandBuffers.empty() ? nullptr : submit.commandBuffers.data();
      record.numCommandBuffers = static_cast<uint32_t>(submit.commandBuffers.size());
      p.submitsByContext[c].push_back(record);
    }
    tpRenderingStagesContext record{};
    record.pid = context.pid;
    record.contextID = context.contextID;
    record.surfaces = p.surfacesByContext[c].empty() ? nullptr : p.surfacesByContext[c].data();
    record.numSurfaces = p.surfacesByContext[c].size();
    record.vulkanAPITraces = p.submitsByContext[c].empty() ? nullptr : p.submitsByContext[c].data();
    record.numVulkanAPITraces = p.submitsByContext[c].size();
    record.stages = context.stages.empty() ? nullptr : context.stages.data();
    record.numStages = context.stages.size();
    p.contexts.push_back(record);
  }
  p.data.contexts = p.contexts.empty() ? nullptr : p.contexts.data();
  p.data.numContexts = p.contexts.size();
  return &p.data;
}

tpResult FakeTProfiler::Poll(const tpRenderingStagesData** out) {
  // Rejected before anything happens: no call is logged, no result is used up and the live set
  // stays.
  if (out == nullptr) return tpResultInvalidArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  // Once the queue is used up, Poll keeps succeeding with an empty set. After queuing A and
  // nullopt, the polls give A, then tpResultInvalidState, then success with no contexts.
  std::optional<FakeResultSet> next = FakeResultSet{};
  if (nextPoll_ < pollResults_.size()) next = std::move(pollResults_[nextPoll_++]);
  *out = PublishLocked(std::move(next));
  FakeCall call;
  call.name = "poll";
  // Success alone does not set this; the set must hold at least one context.
  call.gotData = *out != nullptr && (*out)->numContexts > 0;
  RecordLocked(call);
  return *out != nullptr ? tpResultSuccess : tpResultInvalidState;
}

tpResult FakeTProfiler::Stop(const tpRenderingStagesData** out) {
  if (out == nullptr) return tpResultInvalidArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  *out = PublishLocked(std::move(stopResult_));
  // Moving from an optional leaves it engaged, so it is reset here; otherwise a second Stop would
  // succeed with a hollow set instead of returning tpResultInvalidState.
  stopResult_.reset();
  FakeCall call;
  call.name = "stop";
  call.gotData = *out != nullptr && (*out)->numContexts > 0;
  RecordLocked(call);
  return *out != nullptr ? tpResultSuccess : tpResultInvalidState;
}

tpResult FakeTProfiler::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseLocked();
  FakeCall call;
  call.name = "free";
  RecordLocked(call);
  return freeResult_;
}

// Logs the pid for the test to check. The live result set is not touched.
tpResult FakeTProfiler::Deselect(int32_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeCall call;
  call.name = "deselect";
  call.argument = pid;
  RecordLocked(call);
  return deselectResult_;
}

}  // namespace lumagrid::fake_tprofiler

// The C API, bound to the fake. The name functions follow the profiler's constant tables.
using lumagrid::fake_tprofiler::FakeTProfiler;

extern "C" {

// These definitions take the place of the real library at link time, so code calling the C API
// reaches the object the test has scripted.
tpResult tprofiler_PollRenderingStagesTrace(const tpRenderingStagesData** out) { return FakeTProfiler::Get().Poll(out); }
tpResult tprofiler_StopRenderingStagesTrace(const tpRenderingStagesData** out) { return FakeTProfiler::Get().Stop(out); }
tpResult tprofiler_FreeRenderingStagesData(void) { return FakeTProfiler::Get().Free(); }
tpResult tprofiler_DeselectProcess(int32_t pid) { return FakeTProfiler::Get().Deselect(pid); }

// The type's value is the index, so the order of the table matters: 3 gives "Render" and 11 "Async
// Compute". The 15 entries cover 0 to 14, and 15 or more gives "Unknown". The strings are static
// and not for the caller to free.
const char* tprofiler_GetRenderingStagesSurfaceStageTypeName(tpSurfaceStageType type) {
  static const char* const kNames[] = {"None",
                                       "Binning",
                                       "GMEM Load Color",
                                       "Render",
                                       "GMEM Store Color",
                                       "Blit",
                                       "Internal",
                                       "Preempt",
                                       "Internal",
                                       "GMEM Load Depth/Stencil",
                                       "GMEM Store Depth/Stencil",
                                       "Async Compute",
                                       "Render Clear",
                                       "Workload",
                                       "GMEM Load Input"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "Unknown";
}

const char* tprofiler_GetRenderingStagesSurfaceRenderModeName(tpSurfaceRenderMode mode) {
  static const char* const kNames[] = {"Direct", "HW Viz Binning", "SW Binning"};
  return mode < sizeof(kNames) / sizeof(kNames[0]) ? kNames[mode] : "Unknown";
}

}  // extern "C"
