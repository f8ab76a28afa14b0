// The exported tprofiler_* functions: argument checks that hold without an instance, the name tables,
// and forwarding to the one TProfilerAPI object.
#include <cstring>
#include <memory>
#include <mutex>

#include "collector/MetricAPI.h"
#include "profiler/TProfilerAPI.h"
#include "profiler/include/tprofiler.h"

// Stays 0 until tprofiler_OverrideGPUMaxFrequency is called. It has external linkage, so other
// source files can read it.
uint32_t g_gpuMaxFrequency = 0;

namespace {

using TProfiler::TProfilerAPI;

// Guarded by TProfiler::ApiMutex(); created by tprofiler_Init, released by tprofiler_Shutdown. Shared with
// the calls that wait for a process without the lock, so that the object outlives them. The slot itself
// is never destroyed: the layer never shuts the profiler down, and its threads outlive static destructors.
std::shared_ptr<TProfilerAPI>& InstanceSlot() {
  static auto* slot = new std::shared_ptr<TProfilerAPI>();
  return *slot;
}

// Major number in the upper 16 bits, minor in the lower: 2020 is 0x7E4, so the value is
// 0x07E40002.
constexpr int32_t kVersion = (2020 << 16) | 2;

// The position is the stage type's value, so entries may be appended but not moved: 5 gives
// "Blit". Values 6 and 8 share a name, so a name cannot be turned back into a value.
const char* const kStageTypeNames[] = {
    "None",          "Binning",  "GMEM Load Color",         "Render",
    "GMEM Store Color", "Blit",  "Internal",                "Preempt",
    "Internal",      "GMEM Load Depth/Stencil", "GMEM Store Depth/Stencil", "Async Compute",
    "Render Clear",  "Workload", "GMEM Load Input",
};

const char* const kRenderModeNames[] = {"Direct", "HW Viz Binning", "SW Binning"};

// Indexed by the low half of a command-buffer flag. Repeated texts keep their slots so that later
// reasons stay aligned, such as glFinish at 11. Slot 28 has its own text; from 29 on NameOr
// supplies the fallback.
const char* const kFlushReasonNames[] = {
    "Flush: API",           "Flush: Swap",          "Flush: Internal",     "Flush: Internal",
    "Flush: Internal",      "Flush: FBO Changed",   "Flush: Internal",     "Flush: Internal",
    "Flush: Read Pixels",   "Flush: Internal",      "Flush: Internal",     "Flush: glFinish",
    "Flush: QueryGetData",  "Flush: Internal",      "Flush: Out of Buckets", "Flush: Internal",
    "Flush: Update Sync",   "Flush: Map Read",      "Flush: FBO Destroy",  "Flush: Internal",
    "Flush: Sync Op",       "Flush: Internal",      "Flush: Internal",     "Flush: HW Decompress",
    "Flush: Internal",      "Flush: Internal",      "Flush: Internal",     "Flush: Internal",
    "Flush: Unknown",
};

// N is deduced from the array, so the bound follows a table that grows. The index is unsigned, so
// a negative value turns into a large one and also gets the fallback. Callers must not free the
// returned text.
template <size_t N>
const char* NameOr(const char* const (&table)[N], uint32_t value) {
  return value < N ? table[value] : TProfilerAPI::UnknownStr.c_str();
}

// Runs `call` on the instance under the API lock; tpResultInvalidState without one.
template <typename Fn>
tpResult WithInstance(Fn&& call) {
  std::lock_guard<std::recursive_mutex> lock(TProfiler::ApiMutex());
  TProfilerAPI* api = InstanceSlot().get();
  if (api == nullptr) return tpResultInvalidState;
  return call(*api);
}

// For the calls that may wait for a process to connect: the lock is not held during the wait, so the
// data source's poller is never stalled by a selection. Shutdown wakes such a call and waits until it
// has stopped using the tracker; the reference keeps the rest of the object alive until it returns.
std::shared_ptr<TProfilerAPI> Instance() {
  std::lock_guard<std::recursive_mutex> lock(TProfiler::ApiMutex());
  return InstanceSlot();
}

}  // namespace

extern "C" {

tpResult tprofiler_Init(const tpConfig* config, int32_t* version) {
  std::lock_guard<std::recursive_mutex> lock(TProfiler::ApiMutex());
  if (version != nullptr) *version = kVersion;
  tpConfig copy{};
  if (config != nullptr) copy = *config;
  std::shared_ptr<TProfilerAPI>& instance = InstanceSlot();
  if (instance == nullptr) {
    // The process's profiler lists and measures the counter library's metrics.
    instance = std::make_shared<TProfilerAPI>(
        [] { return std::unique_ptr<TProfiler::MetricService>(new TRV::MetricAPI()); });
  }
  const tpResult result = instance->Initialize(copy, version);
  return result == tpResultError ? tpResultError : tpResultSuccess;
}

tpResult tprofiler_Shutdown(void) {
  std::lock_guard<std::recursive_mutex> lock(TProfiler::ApiMutex());
  std::shared_ptr<TProfilerAPI>& instance = InstanceSlot();
  if (instance == nullptr) return tpResultSuccess;
  // Wakes the calls that wait for a process and lets them leave the tracker before it goes.
  const tpResult result = instance->Shutdown();
  instance.reset();
  return result;
}

// Needs neither an instance nor the API lock, so it can precede tprofiler_Init.
tpResult tprofiler_EnablePerProcessGPUProfiling(bool enable) { return TProfilerAPI::EnablePerProcessGPUProfiling(enable); }

tpResult tprofiler_SelectProcess(int32_t pid, uint32_t timeoutMs) {
  const std::shared_ptr<TProfilerAPI> api = Instance();
  return api == nullptr ? tpResult{tpResultInvalidState} : api->SelectProcess(pid, timeoutMs);
}

tpResult tprofiler_DeselectProcess(int32_t pid) {
  const std::shared_ptr<TProfilerAPI> api = Instance();
  return api == nullptr ? tpResult{tpResultInvalidState} : api->DeselectProcess(pid);
}

tpResult tprofiler_GetAvailableProcesses(int32_t** pids, size_t* count) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetAvailableProcesses(pids, count); });
}

tpResult tprofiler_GetSelectedProcesses(int32_t** pids, size_t* count) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetSelectedProcesses(pids, count); });
}

tpResult tprofiler_GetProcessIDByName(const char* name, uint32_t timeoutMs, int32_t* pid) {
  const std::shared_ptr<TProfilerAPI> api = Instance();
  return api == nullptr ? tpResult{tpResultInvalidState} : api->GetProcessIDByName(name, timeoutMs, pid);
}

tpResult tprofiler_GetProcessNameByID(int32_t pid, uint32_t timeoutMs, const char** name) {
  const std::shared_ptr<TProfilerAPI> api = Instance();
  return api == nullptr ? tpResult{tpResultInvalidState} : api->GetProcessNameByID(pid, timeoutMs, name);
}

tpResult tprofiler_StartRenderingStagesTrace(void) {
  return WithInstance([](TProfilerAPI& api) { return api.StartRenderingStagesTrace(); });
}

// The view and its arrays belong to the instance and last until the next poll, stop, start, free
// or shutdown.
tpResult tprofiler_PollRenderingStagesTrace(const tpRenderingStagesData** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.PollRenderingStagesTrace(out, false); });
}

// Delivers the data collected since the last poll, not the whole trace, so a caller has to process
// each poll's results as they come.
tpResult tprofiler_StopRenderingStagesTrace(const tpRenderingStagesData** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.StopRenderingStagesTrace(out); });
}

tpResult tprofiler_FreeRenderingStagesData(void) {
  return WithInstance([](TProfilerAPI& api) { return api.FreeRenderingStagesData(); });
}

const char* tprofiler_GetRenderingStagesSurfaceStageTypeName(tpSurfaceStageType type) {
  return NameOr(kStageTypeNames, type);
}

const char* tprofiler_GetRenderingStagesSurfaceRenderModeName(tpSurfaceRenderMode mode) {
  return NameOr(kRenderModeNames, mode);
}

// The upper half selects the kind, the lower half the flush reason. 0x0000000B is kind 0 with
// reason 11, "Flush: glFinish"; 0x00010000 is "Begin", whatever its lower half; 0x00020000 falls
// through to the unknown name.
const char* tprofiler_GetRenderingStagesCommandBufferFlagName(tpSurfaceCmdBufferFlag flag) {
  const uint32_t kind = flag >> 16;
  if (kind == 1) return "Begin";
  if (kind == 0) return NameOr(kFlushReasonNames, flag & 0xFFFFu);
  return TProfilerAPI::UnknownStr.c_str();
}

tpResult tprofiler_GetAvailableDrawcallMetrics(const tpDrawcallMetricProperties** list, size_t* count) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetAvailableDrawcallMetrics(list, count); });
}

tpResult tprofiler_GetDrawcallMetricProperties(uint32_t metricID, const tpDrawcallMetricProperties** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetDrawcallMetricProperties(metricID, out); });
}

// A mask of 0 returns to the driver's own frame markers.
tpResult tprofiler_SetFrameDelimiters(uint32_t mask) {
  return WithInstance([&](TProfilerAPI& api) { return api.SetFrameDelimiters(mask); });
}

// The ids are copied, so the array may be released once the call returns.
tpResult tprofiler_StartDrawcallTrace(const uint32_t* metricIDs, size_t count) {
  return WithInstance([&](TProfilerAPI& api) { return api.StartDrawcallTrace(metricIDs, count); });
}

tpResult tprofiler_PollDrawcallTrace(const tpDrawcallData** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.PollDrawcallTrace(out, false); });
}

// Also disables the metrics that the start enabled, even if the final results could not be
// fetched.
tpResult tprofiler_StopDrawcallTrace(const tpDrawcallData** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.StopDrawcallTrace(out); });
}

// Releases the published results only, so it may be called between polls without losing newly
// converted data.
tpResult tprofiler_FreeDrawcallData(void) {
  return WithInstance([](TProfilerAPI& api) { return api.FreeDrawcallData(); });
}

tpResult tprofiler_GetAvailableRealtimeMetrics(const tpRealtimeMetricProperties** list, size_t* count) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetAvailableRealtimeMetrics(list, count); });
}

tpResult tprofiler_GetRealtimeMetricProperties(uint32_t id, const tpRealtimeMetricProperties** out) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetRealtimeMetricProperties(id, out); });
}

tpResult tprofiler_StartRealtimeMonitor(const uint32_t* ids, size_t count) {
  return WithInstance([&](TProfilerAPI& api) { return api.StartRealtimeMonitor(ids, count); });
}

tpResult tprofiler_StopRealtimeMonitor(void) {
  return WithInstance([](TProfilerAPI& api) { return api.StopRealtimeMonitor(); });
}

tpResult tprofiler_GetRealtimeValues(const tpRealtimeData** values, size_t* count) {
  return WithInstance([&](TProfilerAPI& api) { return api.GetRealtimeValues(values, count); });
}

// Takes no lock and needs no instance; the value also survives tprofiler_Shutdown.
void tprofiler_OverrideGPUMaxFrequency(uint32_t frequency) { g_gpuMaxFrequency = frequency; }

// C linkage fixes the symbol name, but the std::function parameter limits this entry point to C++
// callers.
tpResult tprofilerinternal_SetTraceTestFile(const char* captureFilePath, const char* processName,
                                            std::function<void(const std::string&)> onLoaded) {
  return WithInstance([&](TProfilerAPI& api) {
    // The braces give both returns the type tpResult, as lambda return deduction requires. The
    // test runs inside the lambda, so a missing instance is reported ahead of a null argument.
    if (captureFilePath == nullptr || processName == nullptr) return tpResult{tpResultInvalidArgument};
    api.SetTraceTestFile(captureFilePath, processName, std::move(onLoaded));
    return tpResult{tpResultSuccess};
  });
}

}  // extern "C"
