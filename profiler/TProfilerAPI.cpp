/*
 * Runs GPU-scope traces on top of the connection tracker. A start call begins captures for the
 * selected processes, the captured data is converted into internal result sets, and a poll or stop
 * swaps these with published sets and hands out a view of them. In asynchronous mode a worker
 * converts whenever the tracker's callback signals it; otherwise the polling thread does so.
 * dataMutex guards what both threads touch. Process lookups may block, so they count themselves in
 * under callMutex, and Shutdown refuses new ones and waits for the rest before it deletes the
 * tracker that Initialize created.
 */
#include "profiler/TProfilerAPI.h"

#include <chrono>
#include <cstring>

#include "collector/GPUTraceProcessor.h"
#include "platform/android/properties.h"
#include "profiler/CoreUtils.h"
#include "profiler/TProfilerLog.h"
#include "profiler/TProfilerLogSink.h"

namespace TProfiler {

namespace {

// Goes into the start-up log line. The C API reports its own constant, (2020 << 16) | 2, so a
// version change has to touch both.
constexpr uint32_t kVersionMajor = 2020;
constexpr uint32_t kVersionMinor = 2;
// GPU-scope capture modes asked of the collector per trace kind.
constexpr uint32_t kScopeModeRenderingStages = 6;
constexpr uint32_t kScopeModeDrawcalls = 7;
// Passed for each process separately during the final retrieval; it does not limit the whole stop.
constexpr uint64_t kFinalDataTimeoutMs = 1000;

void SetProfilingProperties(bool enable) {
  const char* value = enable ? "1" : "";
  __system_property_set("debug.egl.profiler", value);
  __system_property_set("vendor.debug.egl.profiler", value);
}

}  // namespace

// Never destroyed: the data source's threads may ask for names while the process exits.
const std::string& TProfilerAPI::UnknownStr = *new std::string("Unknown");
// Static because profiling can be switched on without an instance. Shutdown reads it to learn
// whether the system properties need resetting.
bool TProfilerAPI::m_perProcessProfilingEnabled = false;
std::atomic<void (*)()> TProfilerAPI::onWaitForProcess{nullptr};

// Scope guard for a call that may wait for a process. Test it before touching the tracker: a
// refused pass was not counted, so Shutdown does not wait for its holder, and the destructor then
// leaves the count alone.
class TProfilerAPI::CallPass {
 public:
  explicit CallPass(TProfilerAPI& api) : api_(api), held_(api.EnterCall()) {}
  ~CallPass() {
    if (held_) api_.LeaveCall();
  }
  // A copy would call LeaveCall a second time for one EnterCall and take the unsigned
  // callsInFlight below the true number.
  CallPass(const CallPass&) = delete;
  CallPass& operator=(const CallPass&) = delete;
  explicit operator bool() const { return held_; }

 private:
  TProfilerAPI& api_;
  const bool held_;
};

// The check and the increment share one lock, so a call is either refused or already counted when
// CloseCalls looks at the number.
bool TProfilerAPI::EnterCall() {
  std::lock_guard<std::mutex> lock(callMutex);
  if (callsClosed) return false;
  ++callsInFlight;
  return true;
}

// Notifies with the lock still held, so CloseCalls cannot see zero and move on before the
// notification is done.
void TProfilerAPI::LeaveCall() {
  std::lock_guard<std::mutex> lock(callMutex);
  --callsInFlight;
  callCondition.notify_all();
}

void TProfilerAPI::CloseCalls() {
  std::unique_lock<std::mutex> lock(callMutex);
  callsClosed = true;
  callCondition.notify_all();
  // Calls waiting for a process look at callsClosed again; the tracker lives while calls are in flight.
  if (tracker) tracker->WakeProcessWaiters();
  // The wait releases callMutex, which lets the remaining calls read callsClosed and count
  // themselves out. With no call in flight it returns at once.
  callCondition.wait(lock, [this] { return callsInFlight == 0; });
}

TProfilerAPI::TProfilerAPI(std::function<std::unique_ptr<MetricService>()> factory)
    : metricServiceFactory(std::move(factory)) {}

TProfilerAPI::~TProfilerAPI() {
  // After an explicit Shutdown the tracker is null, so the teardown does not run twice.
  if (tracker) Shutdown();
  traceTestFile.reset();
}

// The namespace qualifier matters: an unqualified name would find this member and recurse.
void TProfilerAPI::ConfigureLogger(const tpConfig& config) { TProfiler::ConfigureLogger(config); }

// A repeated call keeps the existing tracker and only applies the logging and processing settings.
// The version output is filled by tprofiler_Init, not here.
tpResult TProfilerAPI::Initialize(const tpConfig& config, int32_t* /*version*/) {
  ConfigureLogger(config);
  TPROFILER_LOG(LogLevelInfo, "Initializing (v%u.%u, built %s@%s)...", kVersionMajor, kVersionMinor, __DATE__,
                __TIME__);
  tpResult result = tpResultSuccess;
  if (!tracker) {
    {
      // Reopens what CloseCalls shut in an earlier Shutdown of this object; otherwise process
      // lookups would be refused for good.
      std::lock_guard<std::mutex> lock(callMutex);
      callsClosed = false;
    }
    // The factory runs once per tracker, so initialising again after a Shutdown gets a newly made
    // metric service.
    tracker = std::make_unique<DvxShimConnectionTracker>(metricServiceFactory ? metricServiceFactory() : nullptr);
    if (!tracker->Collector()->running.load()) result = tpResultError;
  }
  // StartScopeTrace reads this to decide whether to start a worker, and Poll to decide whether the
  // caller must retrieve the data itself.
  asyncProcessing = !config.synchronousProcessing;
  TPROFILER_LOG(LogLevelDebug, "Asynchronous SCOPE data processing is %s.", asyncProcessing ? "enabled" : "disabled");
  return result;
}

tpResult TProfilerAPI::Shutdown() {
  // Calls waiting for a process use the tracker without the API lock.
  CloseCalls();
  // A trace that was never stopped still has its worker using the tracker.
  StopCollectorThread();
  TPROFILER_LOG(LogLevelInfo, "Shutting down...");
  tracker.reset();
  // The index maps hold positions in the property lists, so list and index are emptied together.
  drawcallMetricProperties.clear();
  realtimeMetricIndex.clear();
  drawcallMetricIndex.clear();
  // System properties are not tied to this object's lifetime and would stay enabled after the
  // profiler is gone.
  if (m_perProcessProfilingEnabled) {
    m_perProcessProfilingEnabled = false;
    SetProfilingProperties(false);
  }
  return tpResultSuccess;
}

tpResult TProfilerAPI::EnablePerProcessGPUProfiling(bool enable) {
  m_perProcessProfilingEnabled = enable;
  SetProfilingProperties(enable);
  return tpResultSuccess;
}

// Looks for the process, then sleeps until the set of processes changes, and repeats. The look
// comes before the time check, so even a tiny timeout finds a process that is already there:
// DeselectProcess passes 1 ms and relies on this. A timeout of 0 means no limit. The caller must
// hold a pass and have checked the tracker.
tpResult TProfilerAPI::WaitForProcess(const std::function<bool(std::shared_ptr<ProcessInfo>&)>& connected,
                                      uint32_t timeoutMs, std::shared_ptr<ProcessInfo>& info) {
  // Fixed once, so unrelated arrivals do not extend the wait: with 500 ms, wake-ups at 200 and 400
  // ms still leave the end at 500. The steady clock ignores changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Read before the look: a process that connects after the look moves the count, so the wait
    // below returns at once.
    const uint64_t seen = tracker->ProcessChanges();
    if (connected(info)) return tpResultSuccess;
    if (timeoutMs != 0 && std::chrono::steady_clock::now() >= deadline) return tpResultTimeout;
    // Loaded once into a local, so the null check and the call use the same pointer.
    if (void (*hook)() = onWaitForProcess.load()) hook();
    {
      // Released before the wait below, since CloseCalls needs this mutex to set the flag. If the
      // flag is set after this check, the wake that follows it is also later than the reading of
      // `seen`.
      std::lock_guard<std::mutex> lock(callMutex);
      if (callsClosed) return tpResultInvalidState;  // CloseCalls wakes the tracker's waiters after this
    }
    tracker->WaitForProcessChange(seen, timeoutMs != 0 ? &deadline : nullptr);
  }
}

// A pid of -1 addresses all processes and is handled without waiting. While select-all is on,
// single pids are refused. Asking for the state a process already has gives tpResultInvalidState.
tpResult TProfilerAPI::SetProcessSelected(int32_t pid, bool select, uint32_t timeoutMs) {
  CallPass pass(*this);
  if (!pass || !tracker) return tpResultInvalidState;
  if (pid != -1 && tracker->selectAll.load()) return tpResultInvalidArgument;
  if (pid == -1) {
    tracker->SetProcessSelected(-1, select);
    return tpResultSuccess;
  }
  std::shared_ptr<ProcessInfo> info;
  // The raw pointer stays valid during the wait because the pass keeps Shutdown from deleting the
  // tracker.
  DvxShimConnectionTracker* t = tracker.get();
  const tpResult waited =
      WaitForProcess([t, pid](std::shared_ptr<ProcessInfo>& i) { return t->IsProcessConnected(pid, i); }, timeoutMs,
                     info);
  if (waited != tpResultSuccess) return waited;
  // Held over the comparison and the change, so no other holder of the mutex can alter the
  // selection in between. Declared after the pass, it is released first, which matters because the
  // mutex lives in the tracker.
  std::lock_guard<std::recursive_mutex> lock(tracker->processMutex);
  if (info->selected == select) return tpResultInvalidState;
  return tracker->SetProcessSelected(pid, select) ? tpResultSuccess : tpResultInvalidArgument;
}

// Takes no pass because it does not wait for a process; the C API calls it under the API lock,
// which tprofiler_Shutdown holds as well.
tpResult TProfilerAPI::GetAvailableProcesses(int32_t** pids, size_t* count) {
  if (!tracker) return tpResultInvalidState;
  return tracker->GetAvailableProcesses(pids, count);
}

tpResult TProfilerAPI::GetSelectedProcesses(int32_t** pids, size_t* count) {
  if (!tracker) return tpResultInvalidState;
  return tracker->GetSelectedProcesses(pids, count);
}

tpResult TProfilerAPI::GetProcessIDByName(const char* name, uint32_t timeoutMs, int32_t* pid) {
  if (name == nullptr || pid == nullptr) return tpResultInvalidArgument;
  CallPass pass(*this);
  if (!pass || !tracker) return tpResultInvalidState;
  std::shared_ptr<ProcessInfo> info;
  // As a std::string it selects the lookup by name rather than by pid. The lambda may refer to it
  // because the wait ends before this frame does.
  const std::string wanted(name);
  DvxShimConnectionTracker* t = tracker.get();
  const tpResult waited = WaitForProcess(
      [t, &wanted](std::shared_ptr<ProcessInfo>& i) { return t->IsProcessConnected(wanted, i); }, timeoutMs, info);
  // Written on success only; after a timeout the caller's variable keeps its old value.
  if (waited == tpResultSuccess) *pid = static_cast<int32_t>(info->pid);
  return waited;
}

tpResult TProfilerAPI::GetProcessNameByID(int32_t pid, uint32_t timeoutMs, const char** name) {
  if (pid < 0 || name == nullptr) return tpResultInvalidArgument;
  CallPass pass(*this);
  if (!pass || !tracker) return tpResultInvalidState;
  std::shared_ptr<ProcessInfo> info;
  DvxShimConnectionTracker* t = tracker.get();
  const tpResult waited =
      WaitForProcess([t, pid](std::shared_ptr<ProcessInfo>& i) { return t->IsProcessConnected(pid, i); }, timeoutMs,
                     info);
  // Points into the process record and is not a copy: the caller must not free it, and it is good
  // only while that record and its name last.
  if (waited == tpResultSuccess) *name = info->name.c_str();
  return waited;
}

tpResult TProfilerAPI::StartRenderingStagesTrace() {
  TPROFILER_LOG(LogLevelDebug, "%s", "StartRenderingStagesTrace");
  if (!tracker || running) return tpResultInvalidState;
  // Set before StartScopeTrace, which picks the capture mode from it; retrieval later picks the
  // conversion the same way.
  traceType = kTraceRenderingStages;
  FreeInternalRenderingStagesData();
  // Leftovers of an earlier trace are dropped, so data pointers from its last poll end here.
  publishedRenderingStages.Clear();
  return StartScopeTrace();
}

tpResult TProfilerAPI::StartDrawcallTrace(const uint32_t* metricIDs, size_t count) {
  TPROFILER_LOG(LogLevelDebug, "%s", "StartDrawcallTrace");
  if (!tracker || running) return tpResultInvalidState;
  if (metricIDs == nullptr || count == 0) return tpResultInvalidArgument;
  traceType = kTraceDrawcalls;
  publishedDrawcalls.Clear();
  FreeInternalDrawcallData();
  std::vector<int32_t> selected;
  {
    std::lock_guard<std::recursive_mutex> lock(tracker->processMutex);
    selected = tracker->RebuildSelectedPids();
  }
  TPROFILER_LOG(LogLevelDebug, "Starting a drawcall trace for %zu metrics for %zu processes...", count,
                selected.size());
  // Copied because the caller's array need not outlive this call, and StopDrawcallTrace has to
  // disable the same metrics.
  traceMetricIDs.assign(metricIDs, metricIDs + count);
  for (uint32_t id : traceMetricIDs) {
    // Each metric is enabled for each process, so 3 metrics and 2 processes make 6 calls, all
    // before any capture begins.
    for (int32_t pid : selected) {
      TPROFILER_LOG(LogLevelDebug, "Enabling metric %d for process ID %d...", static_cast<int>(id), pid);
      tracker->EnableDrawcallMetric(static_cast<uint32_t>(pid), id, true);
    }
  }
  return StartScopeTrace();
}

// Either replays a saved capture, when a request is pending, or begins live captures of the
// selected processes. The rest of the setup is the same for both.
tpResult TProfilerAPI::StartScopeTrace() {
  if (traceTestFile) {
    if (!tracker->LoadSavedScopeTrace(traceTestFile->captureFilePath, traceTestFile->processName,
                                      traceTestFile->onLoaded)) {
      TPROFILER_LOG(LogLevelError, "Failed to load saved trace file '%s'", traceTestFile->captureFilePath.c_str());
      return tpResultInvalidArgument;
    }
    // The replayed process is looked up by its capture-file path once it has connected.
    tracedPids.clear();
  } else {
    std::vector<int32_t> selected;
    {
      std::lock_guard<std::recursive_mutex> lock(tracker->processMutex);
      selected = tracker->RebuildSelectedPids();
    }
    if (selected.empty()) {
      TPROFILER_LOG(LogLevelError,
                    "No processes were selected. A process needs to be selected prior to starting a trace.");
      return tpResultInvalidState;
    }
    tracedPids.clear();
    TPROFILER_LOG(LogLevelDebug, "Starting a SCOPE trace for %zu processes...", selected.size());
    const uint32_t mode = traceType == kTraceRenderingStages ? kScopeModeRenderingStages : kScopeModeDrawcalls;
    for (int32_t pid : selected) {
      tracedPids.push_back(pid);
      TPROFILER_LOG(LogLevelDebug, "Beginning the trace for process ID %d...", pid);
      // Entry and capture start form one step for others that take finishMutex, and the entry
      // exists before the capture can deliver anything.
      std::lock_guard<std::mutex> lock(tracker->finishMutex);
      tracker->PrepareFinishEntry(static_cast<uint32_t>(pid));
      tracker->Collector()->BeginCapture(static_cast<uint32_t>(pid), 1, mode, false);
    }
  }
  // Reached only after the load or the captures were started, so a refused start leaves the object
  // ready for another try.
  running = true;
  {
    std::lock_guard<std::mutex> lock(dataMutex);
    frameEndCarryOver.clear();
  }
  if (asyncProcessing) {
    // Registered before the worker exists: an early signal stays in collectorSignalled, and the
    // worker's first wait returns at once.
    tracker->SetScopeDataCallback([this] { OnScopeDataReceived(); });
    // Must be true before the thread starts, or its loop could end without a single round.
    collectorRun = true;
    TPROFILER_LOG(LogLevelDebug, "Starting the SCOPE data processing thread...");
    collectorThread = std::thread(&TProfilerAPI::CollectorThreadMain, this);
    CoreUtils::SetThreadName(&collectorThread, "tpdp/collect");
  }
  return tpResultSuccess;
}

// Each round waits for a signal or one second, then converts what has arrived. A failed round does
// not end the worker. The stop signal also leads to one more round, since collectorRun is tested
// only afterwards.
void TProfilerAPI::CollectorThreadMain() {
  while (collectorRun.load()) {
    {
      std::unique_lock<std::mutex> lock(collectorMutex);
      collectorCondition.wait_for(lock, std::chrono::seconds(1), [this] { return collectorSignalled; });
      // Cleared before processing, so a signal that arrives during the conversion causes another
      // round. Several signals before a wake-up collapse into one.
      collectorSignalled = false;
    }
    TPROFILER_LOG(LogLevelDebug, "Processing new SCOPE data in the processing thread...");
    RetrieveAndProcessTraceData(false);
  }
}

void TProfilerAPI::OnScopeDataReceived() {
  if (!asyncProcessing) return;
  TPROFILER_LOG(LogLevelDebug, "Signaling the SCOPE processing thread...");
  std::lock_guard<std::mutex> lock(collectorMutex);
  collectorSignalled = true;
  collectorCondition.notify_all();
}

// Does nothing when no worker exists, so a stop followed by Shutdown is fine.
void TProfilerAPI::StopCollectorThread() {
  if (!collectorRun.exchange(false) && !collectorThread.joinable()) return;
  TPROFILER_LOG(LogLevelDebug, "Signaling the SCOPE processing thread...");
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the worker's check
    // and its sleep, which would cost up to a second.
    std::lock_guard<std::mutex> lock(collectorMutex);
    collectorSignalled = true;
    collectorCondition.notify_all();
  }
  TPROFILER_LOG(LogLevelDebug, "Waiting for the SCOPE processing thread to exit...");
  // Joined without collectorMutex, which the worker needs to get out of its wait.
  if (collectorThread.joinable()) collectorThread.join();
  if (tracker) tracker->SetScopeDataCallback(nullptr);
}

void TProfilerAPI::AddReplayedProcess() {
  // Keeps repeated rounds from adding the process twice; for a replay the list starts empty.
  if (!tracedPids.empty()) return;
  std::shared_ptr<ProcessInfo> info;
  if (tracker->IsProcessConnected(traceTestFile->captureFilePath, info)) {
    tracedPids.push_back(static_cast<int32_t>(info->pid));
  }
}

void TProfilerAPI::StopScopeTrace() {
  // Comes first because the worker reads tracedPids and traceTestFile without a lock.
  StopCollectorThread();
  if (traceTestFile) {
    // The last chance to find the process: once the request is gone, the final retrieval no longer
    // looks for it.
    AddReplayedProcess();
    traceTestFile.reset();  // one request serves one trace
    return;
  }
  for (int32_t pid : tracedPids) {
    TPROFILER_LOG(LogLevelDebug, "Ending the capture for process ID %d...", pid);
    tracker->Collector()->EndCapture(static_cast<uint32_t>(pid));
  }
}

// Runs on the worker, or on the polling thread for synchronous and final polls. StopScopeTrace
// joins the worker before the final round, so a stop does not overlap with it.
tpResult TProfilerAPI::RetrieveAndProcessTraceData(bool final) {
  if (traceTestFile) AddReplayedProcess();
  for (int32_t pid : tracedPids) {
    TRV::TraceData data;
    const bool ok = final ? tracker->GetFinalScopeTraceResults(static_cast<uint32_t>(pid), data, kFinalDataTimeoutMs)
                          : tracker->CopyCaptureBufferAndProcessTraceResults(static_cast<uint32_t>(pid), data);
    if (!ok) {
      // With select-all, a failing process is skipped. Otherwise the round ends there: with pids
      // 10, 20 and 30 and a failure at 20, the data of 10 is converted and 30 is not reached.
      if (tracker->selectAll.load()) continue;
      TPROFILER_LOG(LogLevelError, "Unsuccessful trace for process ID %d.", pid);
      return tpResultError;
    }
    // Also without new GPU-scope data: the conversion takes the process's queue submissions.
    if (traceType == kTraceRenderingStages) {
      PrepareRenderingStagesResults(data, pid);
    } else {
      PrepareDrawcallResults(data, pid);
    }
  }
  return tpResultSuccess;
}

template <typename View, typename Publish>
tpResult TProfilerAPI::Poll(const char* what, const char* idleLine, const View** out, bool final, Publish&& publish) {
  TPROFILER_LOG(LogLevelDebug, "%s", what);
  if (out == nullptr) return tpResultInvalidArgument;
  if (!running) {
    *out = nullptr;
    if (idleLine != nullptr) TPROFILER_LOG(LogLevelError, "%s", idleLine);
    return tpResultInvalidState;
  }
  // An ordinary asynchronous poll skips this and publishes what the worker has converted so far,
  // which may be nothing.
  if (final || !asyncProcessing) {
    const tpResult r = RetrieveAndProcessTraceData(final);
    if (r != tpResultSuccess) {
      *out = nullptr;
      return r;
    }
  }
  *out = publish();
  return tpResultSuccess;
}

template <typename View, typename Poller, typename Finish>
tpResult TProfilerAPI::Stop(const char* what, const char* idleLine, const char* finalLine, const View** out,
                            Poller&& poll, Finish&& finish) {
  TPROFILER_LOG(LogLevelDebug, "%s", what);
  if (out == nullptr) return tpResultInvalidArgument;
  if (!running) {
    *out = nullptr;
    if (idleLine != nullptr) TPROFILER_LOG(LogLevelError, "%s", idleLine);
    return tpResultInvalidState;
  }
  StopScopeTrace();
  TPROFILER_LOG(LogLevelDebug, "%s", finalLine);
  // The poll still needs running to be true, as Poll refuses otherwise; so the flag drops only
  // afterwards. The finish step runs even if the poll failed, so its cleanup is not lost.
  const tpResult result = poll();
  running = false;
  finish();
  return result;
}

tpResult TProfilerAPI::PollRenderingStagesTrace(const tpRenderingStagesData** out, bool final) {
  return Poll("PollRenderingStagesTrace", nullptr, out, final, [this] {
    // Cleared before the swap, so the internal side receives an empty set. This ends the data
    // handed out by the previous poll.
    publishedRenderingStages.Clear();
    {
      // Covers only the swap, so the worker is held up briefly and the caller can read the
      // published set without the lock.
      std::lock_guard<std::mutex> lock(dataMutex);
      std::swap(internalRenderingStages, publishedRenderingStages);
    }
    renderingStagesView.contexts = DataOrNull(publishedRenderingStages.contexts);
    renderingStagesView.numContexts = publishedRenderingStages.contexts.size();
    return &renderingStagesView;
  });
}

tpResult TProfilerAPI::PollDrawcallTrace(const tpDrawcallData** out, bool final) {
  return Poll("PollDrawcallTrace", "Cannot poll drawcall trace as no trace is running.", out, final, [this] {
    publishedDrawcalls.Clear();
    {
      std::lock_guard<std::mutex> lock(dataMutex);
      std::swap(internalDrawcalls, publishedDrawcalls);
    }
    drawcallView.contexts = DataOrNull(publishedDrawcalls.contexts);
    drawcallView.numContexts = publishedDrawcalls.contexts.size();
    drawcallView.metricIDs = DataOrNull(publishedDrawcalls.metricIDs);
    drawcallView.numMetrics = publishedDrawcalls.metricIDs.size();
    return &drawcallView;
  });
}

tpResult TProfilerAPI::StopRenderingStagesTrace(const tpRenderingStagesData** out) {
  return Stop(
      "StopRenderingStagesTrace", nullptr, "Getting the final rendering stages results...", out,
      [this, out] { return PollRenderingStagesTrace(out, true); },
      [this] {
        // Takes dataMutex itself, and that mutex is not recursive, so this call must finish before
        // the lock below.
        FreeInternalRenderingStagesData();
        std::lock_guard<std::mutex> lock(dataMutex);
        frameEndCarryOver.clear();
        TPROFILER_LOG(LogLevelDebug, "Rendering stages trace is complete.");
      });
}

tpResult TProfilerAPI::StopDrawcallTrace(const tpDrawcallData** out) {
  return Stop(
      "StopDrawcallTrace", "Cannot stop drawcall trace as no trace is running.",
      "Getting the final drawcall trace results...", out, [this, out] { return PollDrawcallTrace(out, true); },
      [this] {
        // Uses the processes recorded at the start, so one deselected during the trace has its
        // metrics disabled too.
        for (int32_t pid : tracedPids) {
          for (uint32_t id : traceMetricIDs) {
            TPROFILER_LOG(LogLevelDebug, "Disabling metric %d for process ID %d...", static_cast<int>(id), pid);
            tracker->EnableDrawcallMetric(static_cast<uint32_t>(pid), id, false);
          }
        }
        std::lock_guard<std::mutex> lock(dataMutex);
        frameEndCarryOver.clear();
        TPROFILER_LOG(LogLevelDebug, "Drawcall trace is complete.");
      });
}

tpResult TProfilerAPI::FreeRenderingStagesData() {
  publishedRenderingStages.Clear();
  // The view object itself stays, so a caller that kept the pointer sees an empty result instead
  // of freed contexts.
  renderingStagesView = tpRenderingStagesData{};
  return tpResultSuccess;
}

void TProfilerAPI::FreeInternalRenderingStagesData() {
  std::lock_guard<std::mutex> lock(dataMutex);
  internalRenderingStages.Clear();
}

tpResult TProfilerAPI::FreeDrawcallData() {
  publishedDrawcalls.Clear();
  drawcallView = tpDrawcallData{};
  return tpResultSuccess;
}

void TProfilerAPI::FreeInternalDrawcallData() {
  std::lock_guard<std::mutex> lock(dataMutex);
  internalDrawcalls.Clear();
}

tpResult TProfilerAPI::GetAvailableDrawcallMetrics(const tpDrawcallMetricProperties** list, size_t* count) {
  if (list == nullptr || count == nullptr) return tpResultInvalidArgument;
  *list = DataOrNull(drawcallMetricProperties);
  *count = drawcallMetricProperties.size();
  return tpResultSuccess;
}

// The result points into drawcallMetricProperties, whose entries Shutdown clears. An id of 0 is
// refused like an unknown one.
tpResult TProfilerAPI::GetDrawcallMetricProperties(uint32_t id, const tpDrawcallMetricProperties** out) {
  if (id == 0 || out == nullptr || drawcallMetricIndex.empty()) return tpResultInvalidArgument;
  auto it = drawcallMetricIndex.find(id);
  if (it == drawcallMetricIndex.end()) return tpResultInvalidArgument;
  *out = &drawcallMetricProperties[it->second];
  return tpResultSuccess;
}

tpResult TProfilerAPI::SetFrameDelimiters(uint32_t mask) {
  TPROFILER_LOG(LogLevelDebug, "User frame delimiters set: 0x%08x", mask);
  // The conversions read and may drop the mask on the worker.
  std::lock_guard<std::mutex> lock(dataMutex);
  frameDelimiterMask = mask;
  return tpResultSuccess;
}

tpResult TProfilerAPI::GetAvailableRealtimeMetrics(const tpRealtimeMetricProperties** list, size_t* count) {
  if (list == nullptr || count == nullptr) return tpResultInvalidArgument;
  // Neither output is written, so callers must not read them after this result.
  return tpResultError;
}

tpResult TProfilerAPI::GetRealtimeMetricProperties(uint32_t /*id*/, const tpRealtimeMetricProperties** /*out*/) {
  return tpResultInvalidArgument;
}

tpResult TProfilerAPI::StartRealtimeMonitor(const uint32_t* ids, size_t count) {
  if (ids == nullptr || count == 0) return tpResultInvalidArgument;
  return tpResultError;
}

tpResult TProfilerAPI::StopRealtimeMonitor() { return tpResultInvalidState; }

tpResult TProfilerAPI::GetRealtimeValues(const tpRealtimeData** /*values*/, size_t* /*count*/) {
  return tpResultInvalidState;
}

// Both strings must be non-null; the C entry point checks that. A new request replaces a pending
// one, and the next trace of either kind uses it.
void TProfilerAPI::SetTraceTestFile(const char* captureFilePath, const char* processName,
                                    std::function<void(const std::string&)> onLoaded) {
  auto request = std::make_unique<TraceTestFile>();
  request->captureFilePath = captureFilePath;
  request->processName = processName;
  request->onLoaded = std::move(onLoaded);
  traceTestFile = std::move(request);
}

uint32_t TProfilerAPI::EffectiveFrameDelimiterMask() {
  // Dropping the mask also limits the warning: with mask 5 the first call after the flag turns 1
  // warns and returns 0, and later calls find 0 and stay silent until a new non-zero mask is set.
  if (tracker && tracker->frameDelimitersUnsupported.load() == 1 && frameDelimiterMask != 0) {
    frameDelimiterMask = 0;
    TPROFILER_LOG(LogLevelWarning, "User defined frame delimiters are not supported by the GPU driver on this device.");
  }
  return frameDelimiterMask;
}

}  // namespace TProfiler
