/*
 * Moves GPU timing results from the profiler library into a Perfetto trace through two threads and
 * one queue. The session callbacks stamp the clocks and count active sessions and held stops. The
 * poller reads result sets under the API lock, copies them into packets and queues these; the
 * writer drains the queue and encodes the packets into the tracing instances. The end of a trace
 * travels through the same queue as a marker behind the last events, and on reaching it the writer
 * completes the held stops. Registration comes first, since it stores the name and starts both
 * threads.
 */
#include "perfetto/gpudataproducer/src/TPerfettoRenderingStagesDataProducer.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "profiler/CoreUtils.h"
#include "profiler/include/TProfilerApiLock.h"

PERFETTO_DEFINE_DATA_SOURCE_STATIC_MEMBERS(GpuRenderingStagesDataSource);

std::atomic<int32_t> GpuRenderingStagesDataSource::sActiveTraceSessions{0};
std::atomic<uint64_t> GpuRenderingStagesDataSource::sStartOfTraceTODMicroseconds{0};
std::atomic<uint64_t> GpuRenderingStagesDataSource::sStartOfTraceMonotonicNanoseconds{0};
std::atomic<uint64_t> GpuRenderingStagesDataSource::sLastTraceTimeMilliseconds{0};
std::atomic<bool> GpuRenderingStagesDataSource::sEndOfTracePending{false};
std::atomic<void (*)()> GpuRenderingStagesDataSource::sEndOfTraceCheckHook{nullptr};

namespace {

using Packet = GpuRenderingStagesTracePacket;

// Both threads sleep this long per round while no stop is outstanding, so a first start can go
// unnoticed for about 50 ms.
constexpr std::chrono::milliseconds kIdlePeriod(50);
constexpr std::chrono::milliseconds kPollPeriod(5);
// While the held stops complete, the poller waits in short steps instead of spinning.
constexpr std::chrono::milliseconds kCompletionStep(1);
constexpr uint64_t kMinimumTraceMilliseconds = 250;
constexpr clockid_t kBootTimeClock = 7;  // CLOCK_BOOTTIME: the clock the trace's timestamps use

// Shared by the poller, the writer and the library's callbacks. Never destroyed: both threads run
// until the process ends, past static destructors.
struct SharedState {
  std::mutex workMutex;  // guards workQueue and workAvailable
  std::condition_variable workCondVar;
  bool workAvailable = false;
  std::deque<Packet> workQueue;
  // Written during registration, before the data source is registered and the threads start, and
  // left unchanged after that, so it is read without the mutex.
  std::string dataSourceName;
  // Both threads stay joinable and are not deleted: destroying a joinable std::thread would call
  // std::terminate.
  std::thread* traceThread = nullptr;
  std::thread* pollThread = nullptr;
  // Taken when a session starts while none is active; only the library's thread touches it.
  std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> traceStartTimestamp;
};

SharedState& Shared() {
  static SharedState* state = new SharedState;
  return *state;
}

// Gives "b.cpp" for "a/b.cpp"; a path without a slash comes back whole.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char* Name() { return Shared().dataSourceName.c_str(); }

}  // namespace

// Every line starts with the position of the statement that logged it.
#define DS_LOG(format, ...) PERFETTO_LOG("%s:%d " format, BaseName(__FILE__), __LINE__, ##__VA_ARGS__)

namespace {

// One stop closure has run: the count falls by one, never below 0.
void ReleaseOutstandingStop() {
  // A failed exchange reloads the current value into `outstanding`, and the loop tests it again
  // before retrying. A count of 1 becomes 0, and a count of 0 ends the loop without a write.
  int32_t outstanding = GpuRenderingStagesDataSource::sOutstandingStopClosures.load();
  while (outstanding >= 1 &&
         !GpuRenderingStagesDataSource::sOutstandingStopClosures.compare_exchange_weak(outstanding, outstanding - 1)) {
  }
}

// Does not wake the writer. Poll signals once per round after a whole result set has been queued,
// so the writer takes packets in batches.
void Enqueue(Packet&& packet) {
  SharedState& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.workMutex);
  shared.workQueue.push_back(std::move(packet));
}

// Wrap-around differences of the profiler's unsigned microsecond stamps, read as signed.
int64_t Difference(uint64_t end, uint64_t start) { return static_cast<int64_t>(end - start); }
// Compares the stamps themselves as signed values. Equal stamps are not after each other, so every
// test built on this is strict.
bool After(uint64_t a, uint64_t b) { return static_cast<int64_t>(a) > static_cast<int64_t>(b); }

// Microseconds in, nanoseconds out: stamps 100 and 350 give 250000.
uint64_t DurationNs(uint64_t start, uint64_t end) { return (end - start) * 1000u; }

uint64_t TimeOfDayMicros() {
  timeval tod{};
  // A failed clock read yields 0. As a window end, 0 means open; as a window start, it admits any
  // positive stamp.
  if (gettimeofday(&tod, nullptr) != 0) return 0;
  return static_cast<uint64_t>(tod.tv_sec) * 1000000u + static_cast<uint64_t>(tod.tv_usec);
}

// Only the driver's stage types 1 to 14 are events; 6 and 8 are internal and never shown.
bool StageIsQueued(tpSurfaceStageType type) {
  return type >= tpSurfaceStageTypeBinning && type <= tpSurfaceStageTypeGmemLoadInput &&
         type != tpSurfaceStageTypeInternal && type != tpSurfaceStageTypeInternal2;
}

std::string Decimal(uint32_t value) {
  char text[128];
  snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  return text;
}

void AddAttributes(Packet& packet, const char* name, uint32_t attributes) {
  // Zero attributes add no entry at all, so a surface without flags has fewer extra-data rows than
  // one with them.
  if (attributes == 0) return;
  char text[128];
  snprintf(text, sizeof(text), "%s %s", (attributes & 1u) != 0 ? "Tiling" : "", (attributes & 2u) != 0 ? "XBWC" : "");
  packet.extraData.emplace_back(name, text);
}

void AddSurfaceExtraData(Packet& packet, const tpRenderingStagesSurface& surface) {
  auto& extra = packet.extraData;
  extra.emplace_back("colorBPP", Decimal(surface.colorBPP));
  extra.emplace_back("depthBPP", Decimal(surface.depthBPP));
  extra.emplace_back("stencilBPP", Decimal(surface.stencilBPP));
  extra.emplace_back("MSAA", Decimal(surface.MSAA));
  extra.emplace_back("MRTs", Decimal(surface.MRTs));
  const char* mode = tprofiler_GetRenderingStagesSurfaceRenderModeName(surface.renderMode);
  // The library may have no name for a mode; a std::string cannot be built from a null pointer, so
  // the entry then holds an empty text.
  extra.emplace_back("renderMode", mode != nullptr ? mode : "");
  char id[128];
  // Upper-case hexadecimal, padded to 16 digits: 0x1A2B becomes 0000000000001A2B.
  snprintf(id, sizeof(id), "%016lX", static_cast<unsigned long>(surface.surfaceID));
  extra.emplace_back("surfaceID", id);
  extra.emplace_back("width", Decimal(surface.width));
  extra.emplace_back("height", Decimal(surface.height));
  extra.emplace_back("numberOfBins", Decimal(surface.numberOfBins));
  extra.emplace_back("binWidth", Decimal(surface.binWidth));
  extra.emplace_back("binHeight", Decimal(surface.binHeight));
  AddAttributes(packet, "colorAttachmentAttributes", surface.colorAttachmentAttributes);
  AddAttributes(packet, "depthAttachmentAttributes", surface.depthAttachmentAttributes);
  AddAttributes(packet, "stencilAttachmentAttributes", surface.stencilAttachmentAttributes);
}

// Queues submissions without comparing them to any session's window. Sessions can overlap with
// different windows, so OnTrace makes that test for the instance it writes to.
void QueueSubmissions(const tpRenderingStagesContext& context) {
  if (context.vulkanAPITraces == nullptr) return;
  for (size_t i = 0; i < context.numVulkanAPITraces; ++i) {
    const tpVulkanAPITrace& submit = context.vulkanAPITraces[i];
    Packet packet{};
    packet.kind = Packet::Kind::QueueSubmit;
    packet.stageId = Packet::kQueueSubmitStageId;
    packet.startTimeUs = submit.startTime;
    packet.durationNs = DurationNs(submit.startTime, submit.endTime);
    packet.pid = context.pid;
    packet.tid = submit.threadID;
    packet.submissionId = submit.submissionID;
    packet.vkQueue = submit.queue;
    packet.numCommandBuffers = submit.numCommandBuffers;
    if (submit.commandBuffers != nullptr) {
      packet.commandBuffers.assign(submit.commandBuffers, submit.commandBuffers + submit.numCommandBuffers);
    }
    Enqueue(std::move(packet));
  }
}

// A render-stage event of `context`; a stage inside a surface is shown with the surface's handles.
Packet RenderStagePacket(const tpRenderingStagesContext& context, int32_t stageId, uint64_t start, uint64_t end,
                         const tpRenderingStagesSurface* surface) {
  Packet packet{};
  packet.stageId = stageId;
  packet.startTimeUs = start;
  packet.durationNs = DurationNs(start, end);
  packet.pid = context.pid;
  packet.context = context.contextID;
  if (surface != nullptr) {
    packet.renderTargetHandle = surface->surfaceID;
    packet.renderPassHandle = surface->renderPass;
    packet.commandBufferHandle = surface->commandBuffer;
    packet.submissionId = surface->submissionID;
  }
  return packet;
}

// Stages listed directly under the context have no surface, so their render target and render pass
// handles stay 0; the submission and command buffer come from the stage itself.
void QueueContextStages(const tpRenderingStagesContext& context) {
  if (context.stages == nullptr) return;
  for (size_t i = 0; i < context.numStages; ++i) {
    const tpSurfaceStage& stage = context.stages[i];
    if (!StageIsQueued(stage.type)) continue;
    Packet packet = RenderStagePacket(context, static_cast<int32_t>(stage.type), stage.startTime, stage.endTime, nullptr);
    packet.submissionId = stage.submissionID;
    packet.commandBufferHandle = stage.commandBuffer;
    Enqueue(std::move(packet));
  }
}

// Queues each accepted surface as a stage 0 event, followed by its accepted stages. A rejected
// surface takes its stages with it, because the `continue` skips the inner loop too.
void QueueSurfaces(const tpRenderingStagesContext& context, uint64_t origin) {
  if (context.surfaces == nullptr) return;
  for (size_t i = 0; i < context.numSurfaces; ++i) {
    const tpRenderingStagesSurface& surface = context.surfaces[i];
    // Drops surfaces of zero or negative length and those that began at or before the session
    // origin.
    if (Difference(surface.endTime, surface.startTime) <= 0 || !After(surface.startTime, origin)) continue;
    if (i > 0) {
      // Against the previous element of the list, whether or not it was itself queued.
      const tpRenderingStagesSurface& previous = context.surfaces[i - 1];
      // A surface must begin strictly after the previous one began and ended. With a previous
      // surface from 100 to 200, a start at 150 or 200 is dropped and a start at 201 is kept.
      if (!After(surface.startTime, previous.startTime) || !After(surface.startTime, previous.endTime)) continue;
    }
    Packet packet = RenderStagePacket(context, 0, surface.startTime, surface.endTime, &surface);
    packet.writeContextSpec = i == 0;
    AddSurfaceExtraData(packet, surface);
    Enqueue(std::move(packet));

    if (surface.stages == nullptr) continue;
    for (size_t s = 0; s < surface.numStages; ++s) {
      const tpSurfaceStage& stage = surface.stages[s];
      // A stage may begin together with its surface but not before it, and needs a positive
      // length: in a surface starting at 300, a stage from 300 to 310 is queued, one from 299 to
      // 310 is not.
      if (!StageIsQueued(stage.type) || After(surface.startTime, stage.startTime) ||
          Difference(stage.endTime, stage.startTime) <= 0 || !After(stage.startTime, origin)) {
        continue;
      }
      Enqueue(RenderStagePacket(context, static_cast<int32_t>(stage.type), stage.startTime, stage.endTime, &surface));
    }
  }
}

// The stage list of the specifications, by stage id; ids 6 and 8 carry no description.
const char* const kStageDescriptions[] = {
    nullptr,
    "Perform Visibility pass and determine target bins",
    "Loads from system memory to GMEM of color attachment tiles",
    "Rendering to GMEM",
    "Stores to system memory from GMEM of color attachment tiles",
    "Performing a Blit operation",
    nullptr,
    "Switching to another stream of work",
    nullptr,
    "Loads from system memory to GMEM of depth (or) stencil attachment tiles",
    "Stores to system memory from GMEM of depth (or) stencil attachment tiles",
    "Performing a compute load",
    "Clearing GMEM",
    "Vulkan subpass is executing",
    "GMEM Input attachment Load stage",
};

}  // namespace

void GpuRenderingStagesDataSource::RegisterAsPerfettoDataSource(const char* name) {
  static std::atomic<bool> registered{false};
  // The atomic exchange lets one caller through even if several arrive at once; the others return
  // before touching the shared state.
  if (registered.exchange(true)) return;
  SharedState& shared = Shared();
  perfetto::DataSourceDescriptor descriptor;
  descriptor.set_name(name != nullptr ? name : "");
  // Stored before Register, because the session callbacks log this name and may run as soon as the
  // data source is registered.
  shared.dataSourceName = descriptor.name();
  (void)Register(descriptor);

  DS_LOG("%s: Starting tracing thread", Name());
  shared.traceThread = new std::thread(Run);
  shared.pollThread = new std::thread(Poll);
  CoreUtils::SetThreadName(shared.traceThread, "tpdp/main");
  CoreUtils::SetThreadName(shared.pollThread, "tpdp/poll");
}

void GpuRenderingStagesDataSource::OnSetup(const SetupArgs& args) {
  const perfetto::DataSourceConfig* config = args.config;
  DS_LOG("%s: OnSetup called, name: %s, trace_duration_ms: %d, tracing_session_id: %lu, session: %p", Name(),
         config != nullptr ? config->name().c_str() : "",
         config != nullptr ? static_cast<int>(config->trace_duration_ms()) : 0,
         config != nullptr ? static_cast<unsigned long>(config->tracing_session_id()) : 0ul,
         static_cast<void*>(this));
  timeval tod{};
  timespec boot{};
  // The two clocks are read back to back so that they name the same instant; TracePacket converts
  // between them with this pair. If either read fails, the earlier pair stays and just this
  // session's window start is set.
  if (gettimeofday(&tod, nullptr) == 0 && clock_gettime(kBootTimeClock, &boot) == 0) {
    sStartOfTraceTODMicroseconds = static_cast<uint64_t>(tod.tv_sec) * 1000000u + static_cast<uint64_t>(tod.tv_usec);
    sStartOfTraceMonotonicNanoseconds =
        static_cast<uint64_t>(boot.tv_sec) * 1000000000u + static_cast<uint64_t>(boot.tv_nsec);
    sLastTraceTimeMilliseconds = 0;
    windowStartUs = sStartOfTraceTODMicroseconds.load();
  } else {
    windowStartUs = TimeOfDayMicros();
  }
  specificationsPending = true;
}

void GpuRenderingStagesDataSource::OnStart(const StartArgs&) {
  DS_LOG("%s: OnStart called, session: %p", Name(), static_cast<void*>(this));
  // The trace of each session needs its own specifications, so the flag belongs to the instance
  // and OnTrace clears it after writing them.
  specificationsPending = true;
  // Tested before the count rises, so overlapping sessions share the first one's start time. If A
  // starts at 0 ms, B at 100 ms, and B stops last at 500 ms, the trace length is 500 ms.
  if (sActiveTraceSessions == 0) {
    DS_LOG("%s: OnStart began an active trace session, session: %p", Name(), static_cast<void*>(this));
    Shared().traceStartTimestamp = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  // The active count rises before the outstanding count. When the second increment brings the
  // poller out of its idle wait, it finds this session active, unless it has already stopped.
  ++sActiveTraceSessions;
  ++sOutstandingStopClosures;
}

void GpuRenderingStagesDataSource::OnStop(const StopArgs& args) {
  DS_LOG("%s: OnStop called, session: %p", Name(), static_cast<void*>(this));
  // Closes the session's window before anything else, so submissions that begin later fail
  // InWindow even though the instance stays alive until its stop completes.
  windowEndUs = TimeOfDayMicros();
  // Perfetto keeps the stop open until the returned closure is called. This gives the poller time
  // to fetch the last results and the writer time to encode them.
  stopClosure = args.HandleStopAsynchronously();
  if (sActiveTraceSessions != 0) {
    // Raised before the active count falls. Once that count is 0 the poller may queue the end
    // marker, and the writer completes a stop just where this flag is set.
    stopPending = true;
    --sActiveTraceSessions;
    auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // A clock stepped back counts as no time at all.
    int64_t elapsedUs = std::max<int64_t>(0, (now - Shared().traceStartTimestamp).count());
    sLastTraceTimeMilliseconds = static_cast<uint64_t>(elapsedUs / 1000);
    // May be set while other sessions are still active; ClaimEndOfTrace leaves it standing until
    // the active count is 0.
    sEndOfTracePending = true;
    DS_LOG("%s: Total trace time (start to stop): %lu ms", Name(),
           static_cast<unsigned long>(sLastTraceTimeMilliseconds.load()));
    return;
  }
  // With no active session the poller has no trace to end and would queue no marker for this stop,
  // so it is completed here and its count released.
  if (stopClosure) stopClosure();
  stopPending = false;
  ReleaseOutstandingStop();
  sLastTraceTimeMilliseconds = 0;
}

// Each round takes one of four ways: idle while no stop is outstanding, poll while a session is
// active, wait briefly while the end cannot be claimed, or run the end of the trace. All but the
// idle way go on to wake the writer if packets are queued.
void GpuRenderingStagesDataSource::Poll() {
  SharedState& shared = Shared();
  for (;;) {
    if (sOutstandingStopClosures < 1) {
      std::this_thread::sleep_for(kIdlePeriod);
      continue;
    }
    if (sActiveTraceSessions != 0) {
      {
        // Held across poll, packet making and free: a trace started on the device-creation thread
        // would otherwise empty the published results while they are read here.
        TProfiler::WithApiLock([] {
          const tpRenderingStagesData* data = nullptr;
          (void)tprofiler_PollRenderingStagesTrace(&data);
          if (data != nullptr && data->numContexts > 0) {
            // Must finish before the free that follows, since it reads the library's result set;
            // the queued packets hold their own copies of what they need.
            processPollResults(data);
            (void)tprofiler_FreeRenderingStagesData();
          }
        });
      }
      // Slept outside the API lock, so other users of the profiler can get in between two polls.
      std::this_thread::sleep_for(kPollPeriod);
    } else if (!ClaimEndOfTrace()) {
      // Either a session started again or the held stops are completing on the writer.
      std::this_thread::sleep_for(kCompletionStep);
    } else {
      DS_LOG("%s: All active trace sessions are stopped", Name());
      uint64_t traceMs = sLastTraceTimeMilliseconds;
      // Stretches short traces before the profiler is stopped: one of 40 ms waits another 210 ms,
      // one of 250 ms or more does not wait. The API lock is not held during the wait.
      if (traceMs < kMinimumTraceMilliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMinimumTraceMilliseconds - traceMs));
      }
      TProfiler::WithApiLock([] {
        const tpRenderingStagesData* data = nullptr;
        (void)tprofiler_StopRenderingStagesTrace(&data);
        // The stop call hands over the remaining results. They are queued here, ahead of the
        // marker, so the writer encodes them before any held stop completes.
        if (data != nullptr && data->numContexts > 0) processPollResults(data);
        // Queued even when the stop returned no data, because the writer completes the held stops
        // on this marker and nowhere else.
        Packet marker{};
        marker.lastPacket = true;
        Enqueue(std::move(marker));
        // Comes after the results have been copied into packets, as does the free below. A failure
        // of either call is logged and does not hold up the end of the trace.
        tpResult result = tprofiler_DeselectProcess(-1);
        if (result != tpResultSuccess) DS_LOG("tprofiler_DeselectProcess returned %d", static_cast<int>(result));
        result = tprofiler_FreeRenderingStagesData();
        if (result != tpResultSuccess) DS_LOG("tprofiler_FreeRenderingStagesData returned %d", static_cast<int>(result));
      });
      sLastTraceTimeMilliseconds = 0;
    }
    std::lock_guard<std::mutex> lock(shared.workMutex);
    if (!shared.workQueue.empty()) {
      // The flag outlasts the notification. If the writer is encoding or in its idle sleep when
      // the notification comes, it still sees the flag at its next wait and does not block.
      shared.workAvailable = true;
      shared.workCondVar.notify_one();
    }
  }
}

// Needs no active session and a pending end. Example: the count is read as 0, a start raises it to
// 1, the exchange against 0 fails, and the pending flag stays set for a later round.
bool GpuRenderingStagesDataSource::ClaimEndOfTrace() {
  int32_t active = sActiveTraceSessions.load();
  if (active > 0 || !sEndOfTracePending.load()) return false;
  if (void (*hook)() = sEndOfTraceCheckHook.load()) hook();
  // A start since the check has raised the count: it stands, and the end waits for its stop.
  if (!sActiveTraceSessions.compare_exchange_strong(active, 0)) return false;
  // Taking the flag and clearing it in one step lets each pending end be claimed once; later
  // rounds get false until another stop sets it again.
  return sEndOfTracePending.exchange(false);
}

void GpuRenderingStagesDataSource::Run() {
  SharedState& shared = Shared();
  std::deque<Packet> pending;  // only this thread touches it
  for (;;) {
    if (sOutstandingStopClosures < 1) {
      std::this_thread::sleep_for(kIdlePeriod);
      continue;
    }
    {
      std::unique_lock<std::mutex> lock(shared.workMutex);
      // The predicate covers both spurious wake-ups and a signal given before this thread began to
      // wait.
      shared.workCondVar.wait(lock, [&shared] { return shared.workAvailable; });
      // Moves the whole batch out under the mutex and encodes it after release, so the poller is
      // not blocked from queuing while Perfetto writes.
      for (Packet& packet : shared.workQueue) pending.push_back(std::move(packet));
      shared.workQueue.clear();
      shared.workAvailable = false;
    }
    while (!pending.empty()) {
      Packet packet = std::move(pending.front());
      pending.pop_front();
      if (packet.lastPacket) {
        DS_LOG("%s: Encountered last packet of trace session", Name());
        // Trace runs the function for every active instance, so one marker can complete the stops
        // of several sessions.
        Trace([](TraceContext ctx) {
          DS_LOG("%s: Attempting to lock data source", Name());
          auto self = ctx.GetDataSourceLocked();
          // The locked handle is empty if the instance is already gone. An instance without a held
          // stop, such as a session that started later, is left running.
          if (self && self->stopPending) {
            if (self->stopClosure) self->stopClosure();
            self->stopPending = false;
            // Lowers the count once per completed stop. When it reaches 0, both threads go back to
            // their idle wait.
            ReleaseOutstandingStop();
            DS_LOG("%s: After closure", Name());
          }
          ctx.Flush();
        });
      } else {
        // The packet is passed by reference and may be visited by several instances, so encoding
        // must leave it intact.
        Trace([&packet](TraceContext ctx) {
          auto self = ctx.GetDataSourceLocked();
          if (self) self->OnTrace(ctx, packet);
        });
      }
    }
  }
}

// Reads memory owned by the profiler, so the caller holds the API lock and frees the results after
// this returns. Packets are queued by context and by type, not in order of time.
void GpuRenderingStagesDataSource::processPollResults(const tpRenderingStagesData* data) {
  if (data == nullptr || data->contexts == nullptr) return;
  uint64_t origin = sStartOfTraceTODMicroseconds;
  for (size_t c = 0; c < data->numContexts; ++c) {
    const tpRenderingStagesContext& context = data->contexts[c];
    QueueSubmissions(context);
    QueueContextStages(context);
    QueueSurfaces(context, origin);
  }
}

// The start is exclusive and the end inclusive: for a window from 1000 to 5000, stamps 1001 and
// 5000 are inside, 1000 and 5001 outside.
bool GpuRenderingStagesDataSource::InWindow(uint64_t startUs) const {
  const uint64_t end = windowEndUs.load();
  return After(startUs, windowStartUs.load()) && (end == 0 || !After(startUs, end));
}

void GpuRenderingStagesDataSource::OnTrace(TraceContext& ctx, GpuRenderingStagesTracePacket& packet) {
  // Submissions the layer recorded before this session began or after it stopped belong to no event
  // of it (a later session would otherwise receive what an earlier one left).
  if (packet.kind == GpuRenderingStagesTracePacket::Kind::QueueSubmit && !InWindow(packet.startTimeUs)) return;
  // Specifications go out ahead of the session's first event because they give the names for its
  // queue and stage numbers. A session that receives no event gets no specifications either.
  if (specificationsPending) {
    {
      // The inner block ends the packet's lifetime before the flush; Perfetto allows one open
      // trace packet per context at a time.
      auto trace = ctx.NewTracePacket();
      trace->set_timestamp(0);
      auto* specifications = trace->set_gpu_render_stage_event()->set_specifications();
      auto* queue = specifications->add_hw_queue();
      queue->set_name("GPU Queue 0");
      queue->set_description("Default Corvane Hardware Queue");
      // Events refer to stages by their position in this list, so "Surface" has to come first to
      // match the stage id 0 that QueueSurfaces gives to surfaces.
      specifications->add_stage()->set_name("Surface");
      // Types 6 and 8 are not filtered here, unlike in StageIsQueued: leaving them out would move
      // the entries behind them away from their ids.
      for (uint32_t type = tpSurfaceStageTypeBinning; type <= tpSurfaceStageTypeGmemLoadInput; ++type) {
        const char* name = tprofiler_GetRenderingStagesSurfaceStageTypeName(type);
        if (name == nullptr || std::strcmp(name, "Unknown") == 0) continue;
        auto* stage = specifications->add_stage();
        stage->set_name(name);
        if (kStageDescriptions[type] != nullptr) stage->set_description(kStageDescriptions[type]);
      }
    }
    ctx.Flush();
    specificationsPending = false;
  }
  TracePacket(ctx, packet);
}

void GpuRenderingStagesDataSource::TracePacket(TraceContext& ctx, GpuRenderingStagesTracePacket& packet) {
  auto trace = ctx.NewTracePacket();
  // Moves the event from the time-of-day clock to the boot-time clock by its distance from the
  // origin. With an origin of 1000000 µs and 5000000000 ns, a start at 1000250 µs becomes
  // 5000250000 ns. For a start before the origin, the unsigned difference wraps and the addition
  // wraps back, giving an earlier timestamp.
  trace->set_timestamp(sStartOfTraceMonotonicNanoseconds.load() +
                       (packet.startTimeUs - sStartOfTraceTODMicroseconds.load()) * 1000u);
  if (packet.kind == GpuRenderingStagesTracePacket::Kind::RenderStage) {
    auto* event = trace->set_gpu_render_stage_event();
    for (const auto& extra : packet.extraData) {
      auto* data = event->add_extra_data();
      data->set_name(extra.first.c_str());
      data->set_value(extra.second.c_str());
    }
    // Ties the context id to its process. The flag is set just for a packet made from the first
    // surface in a context's list, so the other events carry the bare id.
    if (packet.writeContextSpec) {
      auto* spec = event->set_specifications()->set_context_spec();
      spec->set_context(packet.context);
      spec->set_pid(packet.pid);
    }
    event->set_event_id(0);
    event->set_duration(packet.durationNs);
    // Refers to the single queue entry, "GPU Queue 0", that OnTrace writes into the
    // specifications.
    event->set_hw_queue_id(0);
    event->set_stage_id(packet.stageId);
    event->set_context(packet.context);
    event->set_render_target_handle(packet.renderTargetHandle);
    event->set_command_buffer_handle(packet.commandBufferHandle);
    event->set_render_pass_handle(packet.renderPassHandle);
    event->set_submission_id(packet.submissionId);
  } else {
    // A submission becomes a Vulkan API event instead of a render stage, so its stage id is not
    // written and needs no entry in the stage list.
    auto* submit = trace->set_vulkan_api_event()->set_vk_queue_submit();
    submit->set_duration_ns(packet.durationNs);
    submit->set_pid(static_cast<uint32_t>(packet.pid));
    submit->set_tid(packet.tid);
    submit->set_vk_queue(packet.vkQueue);
    for (uint64_t commandBuffer : packet.commandBuffers) submit->add_vk_command_buffers(commandBuffer);
    submit->set_submission_id(packet.submissionId);
  }
}
