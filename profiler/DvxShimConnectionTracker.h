// Joins the profiler core to the collector: owns the collector and the metric service, learns from the
// collector's reports which processes are connected, selected and sending data, and retrieves and
// processes a process's captured data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collector/DVXShimConnection.h"
#include "collector/DVXShimConnectionDelegate.h"
#include "profiler/MetricService.h"
#include "profiler/include/tprofiler.h"

namespace TRV {
struct TraceData;
}

namespace TProfiler {

struct ProcessInfo {
  std::string name;  // for a replayed capture, the capture-file path
  uint32_t pid = 0;
  bool selected = false;
};

class DvxShimConnectionTracker : public TRV::DVXShimConnectionDelegate, public TRV::DVXShimConnectionMetricDelegate {
 public:
  // A null metric service gets the default one, which knows no metric.
  explicit DvxShimConnectionTracker(std::unique_ptr<MetricService> metrics = nullptr);
  ~DvxShimConnectionTracker() override;
  DvxShimConnectionTracker(const DvxShimConnectionTracker&) = delete;
  DvxShimConnectionTracker& operator=(const DvxShimConnectionTracker&) = delete;

  // Collector reports, on the collector's threads.
  void OnApplicationConnected(uint32_t pid, const std::string& processName, const std::string& detail) override;
  void OnApplicationDisconnected(uint32_t pid) override;
  void OnActivityReport(uint32_t pid, uint64_t contextID, const TRV::DvxClientActivityCounts& counts,
                        uint32_t frameDelimitersSupported) override;
  void OnGpuScopeAPICaptureFinished(uint32_t pid) override;
  void OnGpuScopeAPIBufferReceived(uint32_t pid) override;

  bool IsProcessConnected(int32_t pid, std::shared_ptr<ProcessInfo>& info) const;
  bool IsProcessConnected(const std::string& name, std::shared_ptr<ProcessInfo>& info) const;
  tpResult GetAvailableProcesses(int32_t** pids, size_t* count);
  tpResult GetSelectedProcesses(int32_t** pids, size_t* count);
  // Rebuilds selectedPids from the records; the caller holds processMutex to keep using the list.
  const std::vector<int32_t>& RebuildSelectedPids();
  bool SetProcessSelected(int32_t pid, bool select);

  // A count that grows whenever a process connects or WakeProcessWaiters runs: read it, look for the
  // process, then wait for the count to move past what was read, so that no arrival is missed.
  uint64_t ProcessChanges() const;
  // Waits until the count differs from `seen` or `deadline` has passed (no deadline: for ever). False on
  // the deadline.
  bool WaitForProcessChange(uint64_t seen, const std::chrono::steady_clock::time_point* deadline) const;
  // Moves the count and wakes every such wait: a process arrived, or the waits are being shut down.
  void WakeProcessWaiters();

  // Waits up to timeoutMs for the process's capture-finished report, then processes its data.
  bool GetFinalScopeTraceResults(uint32_t pid, TRV::TraceData& data, uint64_t timeoutMs);
  bool CopyCaptureBufferAndProcessTraceResults(uint32_t pid, TRV::TraceData& data);
  // Makes sure the process has a finish condition and flag (an existing flag keeps its value); the
  // caller holds finishMutex.
  void PrepareFinishEntry(uint32_t pid);

  void SetScopeDataCallback(std::function<void()> callback);

  bool BeginScopeTrace(uint32_t pid, uint32_t mode);
  bool EndScopeTrace(uint32_t pid);
  bool LoadSavedScopeTrace(const std::string& path, const std::string& name,
                           const std::function<void(const std::string&)>& onLoaded);
  bool CopyVulkanAPITraceResults(uint32_t pid,
                                 std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>& records);
  bool EnableDrawcallMetric(uint32_t pid, uint32_t metricId, bool enable);
  std::vector<TRV::GPUGLMetric*> GetSupportedDrawcallMetrics();

  TRV::DVXShimConnection* Collector() const { return connection.get(); }

  std::unique_ptr<MetricService> metricService;
  std::unique_ptr<TRV::DVXShimConnection> connection;
  // 2 until the first activity report, then 1 when the driver does not support user frame delimiters.
  std::atomic<uint32_t> frameDelimitersUnsupported{2};
  std::atomic<bool> selectAll{false};
  mutable std::recursive_mutex processMutex;
  std::mutex finishMutex;

 private:
  void RemoveFinishEntry(uint32_t pid);

  // Guards the callback against being replaced while a collector thread runs it. The callback only
  // signals the core's worker, which never takes this mutex.
  std::mutex callbackMutex;
  std::function<void()> scopeDataCallback;

  mutable std::mutex changeMutex;
  mutable std::condition_variable changeCondition;
  uint64_t processChanges = 0;  // under changeMutex

  std::map<int32_t, std::shared_ptr<ProcessInfo>> processes;  // under processMutex
  std::vector<int32_t> availablePids, selectedPids;           // under processMutex
  std::mutex pidsWithDataMutex;
  std::unordered_set<int32_t> pidsWithData;
  std::unordered_map<int32_t, std::unique_ptr<std::condition_variable>> finishConditions;  // under finishMutex
  std::unordered_map<int32_t, bool> captureFinished;                                       // under finishMutex
  std::string renderer;
};

}  // namespace TProfiler
