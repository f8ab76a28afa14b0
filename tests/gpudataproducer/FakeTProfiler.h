// Test double of the profiler's C API as the render-stages data source uses it: polls hand out scripted
// result sets, and every call is recorded with its time. A handed-out result set is released (and its
// memory scribbled over first) by the next poll, stop or free, as the real API's validity rule allows,
// so a packet that still points into it shows up as wrong data or a sanitizer report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "profiler/include/tprofiler.h"

namespace lumagrid::fake_tprofiler {

struct FakeSurface {
  tpRenderingStagesSurface surface{};  // stage pointers are filled in when handed out
  std::vector<tpSurfaceStage> stages;
};

struct FakeSubmit {
  tpVulkanAPITrace submit{};  // command-buffer pointer filled in when handed out
  std::vector<uint64_t> commandBuffers;
};

struct FakeContext {
  int32_t pid = 0;
  uint64_t contextID = 0;
  std::vector<FakeSurface> surfaces;
  std::vector<FakeSubmit> submits;
  std::vector<tpSurfaceStage> stages;
};

struct FakeResultSet {
  std::vector<FakeContext> contexts;
};

struct FakeCall {
  std::string name;  // "poll", "stop", "free", "deselect"
  std::chrono::steady_clock::time_point when;
  int32_t argument = 0;   // the pid of a deselect
  bool gotData = false;   // a poll or stop that handed out a result set with contexts
};

class FakeTProfiler {
 public:
  static FakeTProfiler& Get();

  // Results of the coming polls, one per poll in order: a set (possibly without contexts) or, for
  // nullopt, no result at all. Once they are used up a poll hands out an empty set.
  void QueuePollResult(std::optional<FakeResultSet> result);
  void SetStopResult(FakeResultSet result);
  void SetDeselectResult(tpResult result);
  void SetFreeResult(tpResult result);

  std::vector<FakeCall> Calls() const;
  size_t CountCalls(const std::string& name) const;
  // True once `count` calls of that name have been made.
  bool WaitForCalls(const std::string& name, size_t count, std::chrono::milliseconds timeout) const;

  // The C functions' bodies.
  tpResult Poll(const tpRenderingStagesData** out);
  tpResult Stop(const tpRenderingStagesData** out);
  tpResult Free();
  tpResult Deselect(int32_t pid);

 private:
  struct Published;

  FakeTProfiler() = default;
  const tpRenderingStagesData* PublishLocked(std::optional<FakeResultSet> result);
  void ReleaseLocked();
  void RecordLocked(FakeCall call);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::optional<FakeResultSet>> pollResults_;
  size_t nextPoll_ = 0;
  std::optional<FakeResultSet> stopResult_;
  tpResult deselectResult_ = tpResultSuccess;
  tpResult freeResult_ = tpResultSuccess;
  std::unique_ptr<Published> published_;
  std::vector<FakeCall> calls_;
};

}  // namespace lumagrid::fake_tprofiler
