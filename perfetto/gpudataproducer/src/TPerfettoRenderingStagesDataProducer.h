// The "gpu.renderstages" data source: publishes the profiler's rendering-stages results into the
// system-wide trace. A poller thread ("tpdp/poll") turns each result set into queued packets while a
// session runs; a writer thread ("tpdp/main") encodes them into every active instance, so encoding
// never delays the next poll. When the last session stops, the poller ends the profiler trace and only
// then lets the held asynchronous stops complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "platform/perfetto/perfetto.h"
#include "profiler/include/tprofiler.h"

// One queued event. Value-initialised, so fields a kind does not use are 0 and never garbage.
struct GpuRenderingStagesTracePacket {
  // Explicit, so a stage id from the driver can never turn a packet into another kind.
  enum class Kind : uint8_t { RenderStage, QueueSubmit };

  Kind kind = Kind::RenderStage;
  uint64_t startTimeUs = 0;  // time-of-day clock
  uint64_t durationNs = 0;
  std::vector<std::pair<std::string, std::string>> extraData;
  int32_t pid = 0;
  uint32_t tid = 0;
  uint64_t context = 0;
  int32_t stageId = 0;  // 0 surface, 1 to 14 a stage type, kQueueSubmitStageId a queue submission
  bool writeContextSpec = false;
  bool lastPacket = false;  // end of a trace: completes the held stops, never written
  uint64_t renderTargetHandle = 0;
  uint64_t renderPassHandle = 0;
  uint64_t commandBufferHandle = 0;
  uint32_t submissionId = 0;
  uint64_t vkQueue = 0;
  uint32_t numCommandBuffers = 0;
  std::vector<uint64_t> commandBuffers;  // own copy: valid after the result set is freed

  static constexpr int32_t kQueueSubmitStageId = 15;
};

class GpuRenderingStagesDataSource : public perfetto::DataSource<GpuRenderingStagesDataSource>,
                                     public GpuRenderingStagesSessionCounter {
 public:
  // Registers the data source under `name` and starts its two threads; once per process (a second
  // call does nothing). Called after tracing and the profiler have been initialised.
  static void RegisterAsPerfettoDataSource(const char* name);

  void OnSetup(const SetupArgs& args) override;
  void OnStart(const StartArgs& args) override;
  void OnStop(const StopArgs& args) override;

  // Thread bodies; they never return.
  [[noreturn]] static void Run();
  [[noreturn]] static void Poll();

  // Poller thread: queues the packets of one result set.
  static void processPollResults(const tpRenderingStagesData* data);
  // Poller thread: true when the end of the trace is to run now, i.e. the last session has stopped and
  // none has started since. The check and the reset of the session count are one atomic step: a
  // session that starts in between keeps its count and the trace running, and the stops already held
  // complete together with its own.
  static bool ClaimEndOfTrace();
  // Writer thread, instance locked: the specifications first when they are pending, then the event.
  void OnTrace(TraceContext& ctx, GpuRenderingStagesTracePacket& packet);
  static void TracePacket(TraceContext& ctx, GpuRenderingStagesTracePacket& packet);

  // Sessions started and not yet stopped.
  static std::atomic<int32_t> sActiveTraceSessions;
  // Session origin on the time-of-day clock (µs) and the same instant on the boot-time clock (ns); the
  // latest set-up of any session sets them for all.
  static std::atomic<uint64_t> sStartOfTraceTODMicroseconds;
  static std::atomic<uint64_t> sStartOfTraceMonotonicNanoseconds;
  // Milliseconds from the first start to the last stop that found a session active.
  static std::atomic<uint64_t> sLastTraceTimeMilliseconds;
  // The last active session stopped and the end of the trace has not been run for it. Kept apart from
  // the trace length, which is 0 for a session stopped within a millisecond of its start.
  static std::atomic<bool> sEndOfTracePending;
  // Test seam: run by ClaimEndOfTrace between its check and its reset; null in production.
  static std::atomic<void (*)()> sEndOfTraceCheckHook;

 private:
  // Whether a queue submission that began at `startUs` (time of day) falls in this session's window:
  // after its set-up and not after its stop.
  bool InWindow(uint64_t startUs) const;

  std::atomic<bool> specificationsPending{false};
  // The session's own window on the time-of-day clock (µs): set-up to stop; an end of 0 is open.
  std::atomic<uint64_t> windowStartUs{0};
  std::atomic<uint64_t> windowEndUs{0};
  std::function<void()> stopClosure;
  std::atomic<bool> stopPending{false};
};

PERFETTO_DECLARE_DATA_SOURCE_STATIC_MEMBERS(GpuRenderingStagesDataSource);
