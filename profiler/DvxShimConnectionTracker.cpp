/*
 * Records what the collector reports about connected processes and turns their finished captures
 * into trace data. BeginScopeTrace arms a per-process finish flag, EndScopeTrace asks the peer to
 * end, and GetFinalScopeTraceResults waits for the flag before it processes the capture buffer.
 * The On... methods are the reporting side: they update the tables and wake the waiters. Separate
 * mutexes guard the process table, the change counter, the set of processes with data, the finish
 * entries and the callback.
 */
#include "profiler/DvxShimConnectionTracker.h"

#include <chrono>
#include <cstring>

#include "collector/GPUTraceProcessor.h"
#include "collector/TraceData.h"
#include "profiler/TProfilerLog.h"

namespace TProfiler {

// A null argument gets a default MetricService. The connection takes the service's raw pointer, so
// the service must exist first and can be given the connection only afterwards, through
// Initialize.
DvxShimConnectionTracker::DvxShimConnectionTracker(std::unique_ptr<MetricService> metrics)
    : metricService(metrics ? std::move(metrics) : std::make_unique<MetricService>()) {
  // Realtime counter and frame-rate reports go straight to the metric service, which keeps them.
  connection = std::make_unique<TRV::DVXShimConnection>(this, metricService.get());
  metricService->Initialize(connection.get());
  renderer = metricService->GetRenderer();
}

// The reset happens in the body, before any member is destroyed, so the mutexes and tables used by
// a late callback still exist whatever the member order.
DvxShimConnectionTracker::~DvxShimConnectionTracker() {
  // The collector's threads call back into this object; they end with it.
  connection.reset();
}

void DvxShimConnectionTracker::OnApplicationConnected(uint32_t pid, const std::string& processName,
                                                      const std::string& /*detail*/) {
  {
    std::lock_guard<std::recursive_mutex> lock(processMutex);
    const int32_t key = static_cast<int32_t>(pid);
    // A repeated report for the same pid keeps the first record, with its name and selection, and
    // wakes nobody.
    if (processes.count(key) != 0) return;
    auto info = std::make_shared<ProcessInfo>();
    info->name = processName;
    info->pid = pid;
    // Takes over the last "select all" choice, so a process that connects after
    // SetProcessSelected(-1, true) starts out selected.
    info->selected = selectAll.load();
    processes.emplace(key, std::move(info));
    TPROFILER_LOG(LogLevelDebug, "%s: pid: %u, name: %s", "OnApplicationConnected", pid, processName.c_str());
  }
  WakeProcessWaiters();  // after the record is in: a woken waiter finds it
}

uint64_t DvxShimConnectionTracker::ProcessChanges() const {
  std::lock_guard<std::mutex> lock(changeMutex);
  return processChanges;
}

// Read ProcessChanges first, then look for the process, then wait with that number. If it was 4
// and a connection made it 5 in between, the wait returns at once instead of missing it. A null
// deadline waits without limit; false means the deadline passed with no change.
bool DvxShimConnectionTracker::WaitForProcessChange(uint64_t seen,
                                                    const std::chrono::steady_clock::time_point* deadline) const {
  std::unique_lock<std::mutex> lock(changeMutex);
  const auto changed = [&] { return processChanges != seen; };
  if (deadline == nullptr) {
    changeCondition.wait(lock, changed);
    return true;
  }
  return changeCondition.wait_until(lock, *deadline, changed);
}

void DvxShimConnectionTracker::WakeProcessWaiters() {
  {
    // The counter changes under the lock, so a waiter cannot test it, miss the increment and then
    // sleep through the notification.
    std::lock_guard<std::mutex> lock(changeMutex);
    ++processChanges;
  }
  changeCondition.notify_all();
}

void DvxShimConnectionTracker::OnApplicationDisconnected(uint32_t pid) {
  TPROFILER_LOG(LogLevelDebug, "%s: pid: %u", "OnApplicationDisconnected", pid);
  {
    std::lock_guard<std::recursive_mutex> lock(processMutex);
    // Drops only the table's reference; a ProcessInfo already handed out by IsProcessConnected
    // stays alive with its holder.
    processes.erase(static_cast<int32_t>(pid));
  }
  {
    std::lock_guard<std::mutex> lock(pidsWithDataMutex);
    pidsWithData.erase(static_cast<int32_t>(pid));
  }
  // Nothing more comes from a process that has gone: a retrieval waiting for its finish report takes
  // what arrived, now. (A trace's entry exists from its start, so a process never traced adds none.)
  std::lock_guard<std::mutex> lock(finishMutex);
  auto it = finishConditions.find(static_cast<int32_t>(pid));
  if (it == finishConditions.end()) return;
  captureFinished[static_cast<int32_t>(pid)] = true;
  it->second->notify_all();
}

void DvxShimConnectionTracker::OnActivityReport(uint32_t pid, uint64_t /*contextID*/,
                                                const TRV::DvxClientActivityCounts& counts,
                                                uint32_t frameDelimitersSupported) {
  TPROFILER_LOG(LogLevelDebug, "%s: Activity report received for process %u, number of activities: %ju, report time: %ju",
                "OnActivityReport", pid, static_cast<uintmax_t>(counts.activityCount),
                static_cast<uintmax_t>(counts.reportTime));
  // A report time of zero does not mark the process as having data. GetFinalScopeTraceResults
  // skips its wait for a process without that mark.
  if (counts.reportTime != 0) {
    std::lock_guard<std::mutex> lock(pidsWithDataMutex);
    pidsWithData.insert(static_cast<int32_t>(pid));
  }
  // One value for the whole tracker, not per process: the latest report from any process
  // overwrites it.
  frameDelimitersUnsupported = frameDelimitersSupported == 0 ? 1u : 0u;
}

// The report may come before anyone waits for it. The entry is created if needed and the flag
// stays set, so a later retrieval sees it and does not wait.
void DvxShimConnectionTracker::OnGpuScopeAPICaptureFinished(uint32_t pid) {
  std::lock_guard<std::mutex> lock(finishMutex);
  PrepareFinishEntry(pid);
  captureFinished[static_cast<int32_t>(pid)] = true;
  finishConditions[static_cast<int32_t>(pid)]->notify_all();
}

void DvxShimConnectionTracker::OnGpuScopeAPIBufferReceived(uint32_t pid) {
  {
    std::lock_guard<std::mutex> lock(pidsWithDataMutex);
    pidsWithData.insert(static_cast<int32_t>(pid));
  }
  std::lock_guard<std::mutex> lock(callbackMutex);
  // Runs with callbackMutex held, so the callback must not call SetScopeDataCallback: the mutex is
  // not recursive and the thread would block on itself.
  if (scopeDataCallback) scopeDataCallback();
}

// Waits for a running callback to finish. Once this returns, the old callback is not called again,
// and an empty function turns the calls off.
void DvxShimConnectionTracker::SetScopeDataCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(callbackMutex);
  scopeDataCallback = std::move(callback);
}

// `info` is written only when the process is found. It shares ownership, so the record outlives a
// disconnection, though it is then no longer in the table.
bool DvxShimConnectionTracker::IsProcessConnected(int32_t pid, std::shared_ptr<ProcessInfo>& info) const {
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  auto it = processes.find(pid);
  if (it == processes.end()) return false;
  info = it->second;
  return true;
}

// If several processes share a name, the first in table order is returned.
bool DvxShimConnectionTracker::IsProcessConnected(const std::string& name, std::shared_ptr<ProcessInfo>& info) const {
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  for (const auto& entry : processes) {
    if (entry.second->name == name) {
      info = entry.second;
      return true;
    }
  }
  return false;
}

// The array belongs to the tracker and is refilled by the next call, so callers must copy what
// they want to keep. An empty table gives null and 0, still with success.
tpResult DvxShimConnectionTracker::GetAvailableProcesses(int32_t** pids, size_t* count) {
  if (pids == nullptr || count == nullptr) return tpResultInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  availablePids.clear();
  for (const auto& entry : processes) availablePids.push_back(entry.first);
  *pids = availablePids.empty() ? nullptr : availablePids.data();
  *count = availablePids.size();
  return tpResultSuccess;
}

// Returns a reference to the member list, which the next rebuild overwrites. The recursive mutex
// lets GetSelectedProcesses call this while it holds the lock itself.
const std::vector<int32_t>& DvxShimConnectionTracker::RebuildSelectedPids() {
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  selectedPids.clear();
  for (const auto& entry : processes) {
    if (entry.second->selected) selectedPids.push_back(entry.first);
  }
  return selectedPids;
}

// The array is the tracker's own, as in GetAvailableProcesses. With nothing selected the pointer
// may still be non-null, so only the count tells.
tpResult DvxShimConnectionTracker::GetSelectedProcesses(int32_t** pids, size_t* count) {
  if (pids == nullptr || count == nullptr) return tpResultInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  RebuildSelectedPids();
  *pids = selectedPids.data();
  *count = selectedPids.size();
  return tpResultSuccess;
}

bool DvxShimConnectionTracker::SetProcessSelected(int32_t pid, bool select) {
  std::lock_guard<std::recursive_mutex> lock(processMutex);
  // The pid -1 stands for all processes: it changes those connected now and sets the default for
  // later ones. It succeeds even when none is connected, while an unknown pid returns false.
  if (pid == -1) {
    selectAll = select;
    for (auto& entry : processes) entry.second->selected = select;
    return true;
  }
  auto it = processes.find(pid);
  if (it == processes.end()) return false;
  it->second->selected = select;
  return true;
}

// Call with finishMutex held. Calling it again is harmless: emplace leaves an existing flag alone,
// so a finish that was already reported is not lost. The condition sits behind a pointer, so its
// address stays the same when the table changes.
void DvxShimConnectionTracker::PrepareFinishEntry(uint32_t pid) {
  const int32_t key = static_cast<int32_t>(pid);
  auto& condition = finishConditions[key];
  if (!condition) condition = std::make_unique<std::condition_variable>();
  captureFinished.emplace(key, false);
}

// Call with finishMutex held and with nobody waiting on this pid, since it destroys the condition
// variable.
void DvxShimConnectionTracker::RemoveFinishEntry(uint32_t pid) {
  finishConditions.erase(static_cast<int32_t>(pid));
  captureFinished.erase(static_cast<int32_t>(pid));
}

// Waits at most timeoutMs for the finish report. A timeout is only logged: whatever has arrived by
// then is processed all the same. False means that the process had no data or that processing
// failed.
bool DvxShimConnectionTracker::GetFinalScopeTraceResults(uint32_t pid, TRV::TraceData& data, uint64_t timeoutMs) {
  bool hasData;
  {
    std::lock_guard<std::mutex> lock(pidsWithDataMutex);
    hasData = pidsWithData.count(static_cast<int32_t>(pid)) != 0;
  }
  if (!hasData) {
    TPROFILER_LOG(LogLevelDebug, "%s: Inactive process, skipping wait_for for process ID %u",
                  "GetFinalScopeTraceResults", pid);
    std::lock_guard<std::mutex> lock(finishMutex);
    // The entry made by BeginScopeTrace is removed on this path too, so it does not outlive the
    // trace.
    RemoveFinishEntry(pid);
    return false;
  }
  {
    // Held only to read and reset the flag: the peer's capture-finished report takes this lock on the
    // collector's receive thread, which must not wait for the processing below.
    std::unique_lock<std::mutex> lock(finishMutex);
    PrepareFinishEntry(pid);
    const int32_t key = static_cast<int32_t>(pid);
    const auto start = std::chrono::steady_clock::now();
    // Already true when the report or a disconnection came first; the wait is then skipped.
    bool finished = captureFinished[key];
    if (!finished) {
      TPROFILER_LOG(LogLevelDebug, "Waiting for final SCOPE data for process ID %u...", pid);
      // The condition object stays in the table while we wait: only this retrieval removes it.
      std::condition_variable& condition = *finishConditions[key];
      // The wait gives up finishMutex, which lets the report in to set the flag. The predicate
      // guards against spurious wakeups, and on a timeout its last value is returned.
      finished = condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return captureFinished[key]; });
    }
    if (finished) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      TPROFILER_LOG(LogLevelInfo, "Final trace data from process ID %u came after %lld ms.", pid,
                    static_cast<long long>(waited.count()));
    } else {
      TPROFILER_LOG(LogLevelWarning, "Timed out while waiting for final trace data from process ID %u.", pid);
    }
    // Removes the flag with the condition, so a finish seen here cannot satisfy the wait of a
    // later trace.
    RemoveFinishEntry(pid);
  }
  return CopyCaptureBufferAndProcessTraceResults(pid, data);
}

// A missing buffer, or one smaller than CaptureHeader, is not an error: the result is true and
// `data` is left as it was.
bool DvxShimConnectionTracker::CopyCaptureBufferAndProcessTraceResults(uint32_t pid, TRV::TraceData& data) {
  TRV::DvxScopeBufferData buffer;
  connection->ScrapeThenFlushCaptureBuffer(pid, &buffer);
  bool result = true;
  if (buffer.data != nullptr && buffer.size >= sizeof(CaptureHeader)) {
    // Overwrites the first four bytes of the buffer with the pid the caller asked for, before
    // ProcessData reads them.
    std::memcpy(buffer.data, &pid, sizeof(pid));
    uint32_t marker = 0;
    // Copied out with memcpy because a byte buffer does not promise the alignment of a uint32_t.
    // Any marker other than the Vulkan one selects the Dvx stream type.
    std::memcpy(&marker, buffer.data + offsetof(CaptureHeader, marker), sizeof(marker));
    const auto streamType = marker == CAPTURE_HEADER_MARKER_VULKAN ? GPUScopeAPI::GPUScopeAPITypeTgl
                                                                   : GPUScopeAPI::GPUScopeAPITypeDvx;
    // This is the set active now, at processing time; metrics switched since the trace began
    // change what is passed on.
    std::vector<TRV::GPUGLMetric*> active = metricService->GetMetricsActive(pid, MetricAPICaptureTypeGpuScope);
    TRV::GPUTraceProcessorOptions options;
    options.process = true;
    options.dumpBinary = false;
    options.dumpCSV = false;
    options.useDrawID = true;
    options.mergeStages = true;
    TRV::GPUTraceProcessor processor(*metricService, renderer, options);
    result = processor.ProcessData(active, streamType, buffer.data, buffer.size, data);
  }
  // If the buffer came with its lock held, it stays held through ProcessData, which reads the
  // buffer in place. Do not touch buffer.data after this line.
  if (buffer.lock.owns_lock()) buffer.lock.unlock();
  // After its first ready peer the collector's connection thread only joins ended threads: records are
  // reclaimed here.
  connection->ReapFinishedConnections();
  return result;
}

// Clears the flag before starting the capture; a finish left over from an earlier trace would
// otherwise end the next wait at once. With finishMutex held throughout, a report for the new
// capture cannot be recorded until this returns, so the reset cannot erase it.
bool DvxShimConnectionTracker::BeginScopeTrace(uint32_t pid, uint32_t mode) {
  std::lock_guard<std::mutex> lock(finishMutex);
  PrepareFinishEntry(pid);
  captureFinished[static_cast<int32_t>(pid)] = false;
  connection->BeginCapture(pid, 1, mode, false);
  return true;
}

// Does not wait for the peer to finish; that is left to GetFinalScopeTraceResults.
bool DvxShimConnectionTracker::EndScopeTrace(uint32_t pid) {
  connection->EndCapture(pid);
  return true;
}

bool DvxShimConnectionTracker::LoadSavedScopeTrace(const std::string& path, const std::string& name,
                                                   const std::function<void(const std::string&)>& onLoaded) {
  return connection->LoadSavedCapture(path, name, onLoaded);
}

bool DvxShimConnectionTracker::CopyVulkanAPITraceResults(
    uint32_t pid, std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& records) {
  return connection->ScrapeThenFlushVulkanAPITraceData(pid, records);
}

// An unknown metric id is logged and returns false, with nothing changed. The capture type is the
// one CopyCaptureBufferAndProcessTraceResults asks for, so a metric enabled here counts when the
// buffer is processed.
bool DvxShimConnectionTracker::EnableDrawcallMetric(uint32_t pid, uint32_t metricId, bool enable) {
  TRV::GPUGLMetric* metric = metricService->GetGPUMetricByID(metricId);
  if (metric == nullptr) {
    TPROFILER_LOG(LogLevelError, "Could not %s metric ID %d for process %u.", enable ? "enable" : "disable",
                  static_cast<int>(metricId), pid);
    return false;
  }
  metricService->SetMetricActive(pid, MetricAPICaptureTypeGpuScope, metric, enable);
  return true;
}

std::vector<TRV::GPUGLMetric*> DvxShimConnectionTracker::GetSupportedDrawcallMetrics() {
  return metricService->GetSupportedTraceGPUMetricsList();
}

}  // namespace TProfiler
