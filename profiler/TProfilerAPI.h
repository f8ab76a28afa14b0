// The one object behind the tprofiler_* C API: logging configuration, process selection, the life
// cycle of a SCOPE trace with its worker "tpdp/collect", and the double-buffered results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "profiler/DvxShimConnectionTracker.h"
#include "profiler/ResultConversion.h"
#include "profiler/TProfilerResults.h"
#include "profiler/include/tprofiler.h"

namespace TRV {
struct TraceData;
}

namespace TProfiler {

// Serialises the API's two callers inside the layer (device creation starting a trace, the data
// source's poller reading and freeing results). Recursive so that a caller may hold it across a poll,
// its use of the results and the free. Never taken by the worker or the collector's threads.
std::recursive_mutex& ApiMutex();

class TProfilerAPI {
 public:
  // A null metric service gives the tracker the default one.
  explicit TProfilerAPI(std::function<std::unique_ptr<MetricService>()> metricServiceFactory = nullptr);
  ~TProfilerAPI();
  TProfilerAPI(const TProfilerAPI&) = delete;
  TProfilerAPI& operator=(const TProfilerAPI&) = delete;

  tpResult Initialize(const tpConfig& config, int32_t* version);
  tpResult Shutdown();
  static void ConfigureLogger(const tpConfig& config);
  static tpResult EnablePerProcessGPUProfiling(bool enable);

  tpResult SelectProcess(int32_t pid, uint32_t timeoutMs) { return SetProcessSelected(pid, true, timeoutMs); }
  tpResult DeselectProcess(int32_t pid) { return SetProcessSelected(pid, false, 1); }
  tpResult SetProcessSelected(int32_t pid, bool select, uint32_t timeoutMs);
  tpResult GetAvailableProcesses(int32_t** pids, size_t* count);
  tpResult GetSelectedProcesses(int32_t** pids, size_t* count);
  tpResult GetProcessIDByName(const char* name, uint32_t timeoutMs, int32_t* pid);
  tpResult GetProcessNameByID(int32_t pid, uint32_t timeoutMs, const char** name);

  tpResult StartRenderingStagesTrace();
  tpResult PollRenderingStagesTrace(const tpRenderingStagesData** out, bool final);
  tpResult StopRenderingStagesTrace(const tpRenderingStagesData** out);
  tpResult FreeRenderingStagesData();
  void FreeInternalRenderingStagesData();

  tpResult StartDrawcallTrace(const uint32_t* metricIDs, size_t count);
  tpResult PollDrawcallTrace(const tpDrawcallData** out, bool final);
  tpResult StopDrawcallTrace(const tpDrawcallData** out);
  tpResult FreeDrawcallData();
  void FreeInternalDrawcallData();

  bool PopulateDrawcallMetrics();
  tpResult GetAvailableDrawcallMetrics(const tpDrawcallMetricProperties** list, size_t* count);
  tpResult GetDrawcallMetricProperties(uint32_t id, const tpDrawcallMetricProperties** out);
  tpResult SetFrameDelimiters(uint32_t mask);

  tpResult GetAvailableRealtimeMetrics(const tpRealtimeMetricProperties** list, size_t* count);
  tpResult GetRealtimeMetricProperties(uint32_t id, const tpRealtimeMetricProperties** out);
  tpResult StartRealtimeMonitor(const uint32_t* ids, size_t count);
  tpResult StopRealtimeMonitor();
  tpResult GetRealtimeValues(const tpRealtimeData** values, size_t* count);
  bool PopulateRealtimeMetrics() { return true; }

  void SetTraceTestFile(const char* captureFilePath, const char* processName,
                        std::function<void(const std::string&)> onLoaded);
  // Run by the tracker on a collector thread whenever GPU-scope data arrived.
  void OnScopeDataReceived();

  // Conversions of one process's processed data into the internal result sets.
  void PrepareRenderingStagesResults(TRV::TraceData& data, int32_t pid);
  void PrepareDrawcallResults(TRV::TraceData& data, int32_t pid);

  DvxShimConnectionTracker* Tracker() const { return tracker.get(); }
  bool Running() const { return running; }

  static const std::string& UnknownStr;
  static bool m_perProcessProfilingEnabled;
  // Test seam: run by a call each time it is about to wait for a process to connect, so that a test
  // knows the call waits. Set it while no such call runs.
  static std::atomic<void (*)()> onWaitForProcess;

 private:
  struct TraceTestFile {
    std::string captureFilePath;
    std::string processName;
    std::function<void(const std::string&)> onLoaded;
  };

  enum : uint32_t { kTraceRenderingStages = 0, kTraceDrawcalls = 1 };

  // The calls that may wait for a process run without the API lock (Shutdown holds it). Each holds a
  // pass for as long as it uses the tracker; Shutdown closes the passes, wakes the waits and lets the
  // calls leave before it deletes the tracker. False (and no pass) once Shutdown has begun.
  class CallPass;
  bool EnterCall();
  void LeaveCall();
  void CloseCalls();
  // Waits until the tracker has the process, woken by each arrival; writes the record. tpResultInvalidState when
  // Shutdown began meanwhile.
  tpResult WaitForProcess(const std::function<bool(std::shared_ptr<ProcessInfo>&)>& connected, uint32_t timeoutMs,
                          std::shared_ptr<ProcessInfo>& info);
  tpResult StartScopeTrace();
  void StopScopeTrace();
  void StopCollectorThread();
  void CollectorThreadMain();
  tpResult RetrieveAndProcessTraceData(bool final);
  // Looks up a replayed process by its capture-file path and traces it once found.
  void AddReplayedProcess();
  // The checks, retrieval and publication both trace kinds share; idleLine is logged when no trace runs.
  template <typename View, typename Publish>
  tpResult Poll(const char* what, const char* idleLine, const View** out, bool final, Publish&& publish);
  template <typename View, typename Poller, typename Finish>
  tpResult Stop(const char* what, const char* idleLine, const char* finalLine, const View** out, Poller&& poll,
                Finish&& finish);
  // The frame-delimiter mask after the driver's support check; dataMutex is held.
  uint32_t EffectiveFrameDelimiterMask();

  uint32_t traceType = kTraceRenderingStages;
  std::vector<tpDrawcallMetricProperties> drawcallMetricProperties;
  std::unordered_map<uint32_t, size_t> realtimeMetricIndex;
  std::unordered_map<uint32_t, size_t> drawcallMetricIndex;
  FrameEndCarryOver frameEndCarryOver;
  std::vector<uint32_t> traceMetricIDs;
  std::vector<int32_t> tracedPids;
  tpRenderingStagesData renderingStagesView{};
  RenderingStagesData internalRenderingStages, publishedRenderingStages;
  tpDrawcallData drawcallView{};
  DrawcallData internalDrawcalls, publishedDrawcalls;
  std::mutex dataMutex;
  std::thread collectorThread;
  std::mutex collectorMutex;
  std::condition_variable collectorCondition;
  std::atomic<bool> collectorRun{false};
  bool collectorSignalled = false;
  bool running = false;
  bool asyncProcessing = true;
  std::function<std::unique_ptr<MetricService>()> metricServiceFactory;
  std::unique_ptr<DvxShimConnectionTracker> tracker;
  uint32_t frameDelimiterMask = 0;
  std::unique_ptr<TraceTestFile> traceTestFile;
  std::mutex callMutex;
  std::condition_variable callCondition;
  uint32_t callsInFlight = 0;  // under callMutex
  bool callsClosed = false;    // under callMutex
};

}  // namespace TProfiler
