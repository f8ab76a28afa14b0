// The driver functions behind "trvGetProcAddressVLMR", with the contract the layer relies on: ids and
// argument orders as the jump table declares them, non-null monitor handles, a data size of 0 while
// nothing is ready. Every misuse is reported as a contract violation and then ignored.
#include "testing/driver_emulator/DriverFunctions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "testing/driver_emulator/ChunkBuilder.h"
#include "testing/driver_emulator/ChunkDump.h"
#include "testing/driver_emulator/EmulatorLog.h"
#include "testing/driver_emulator/EmulatorSettings.h"
#include "testing/driver_emulator/EmulatorState.h"

namespace lumagrid::emulator {
namespace {

using Lock = std::lock_guard<std::mutex>;

// More monitors or counters than this in one call is a caller out of step, not a real request.
constexpr uint32_t kMaxPerCall = 4096;

// Gives the handle the integer type that the %#llx in the violation messages prints. LiveMonitor
// uses the same conversion for its map key, so a logged value can be matched with a key in the
// state.
unsigned long long H(TglGpuScopeMonitor m) { return reinterpret_cast<uintptr_t>(m); }

// Ids the layer fetches and must never call.
template <uint32_t kId>
VKAPI_ATTR void VKAPI_CALL NeverCalled() {
  // The id is a template argument, so each table entry has its own function and the message can
  // name the id that was called.
  Violation("driver function %u was called; the layer only fetches it", kId);
}

// Call with StateLock held: the pointer comes out of the shared map. An unknown handle is reported
// here, so callers just return VK_ERROR_UNKNOWN on null and add no message of their own.
DeviceData* LiveDevice(VkDevice device, const char* function) {
  auto& devices = GetState().devices;
  auto it = devices.find(device);
  if (it == devices.end()) {
    Violation("%s: device %p is unknown or destroyed", function, static_cast<void*>(device));
    return nullptr;
  }
  return it->second;
}

// Searches the live monitors first and then the destroyed ones, so that the message can tell a use
// after destruction from a handle that was never issued. The monitor stays owned by the state's
// map; the pointer holds only under StateLock and until the monitor is erased.
Monitor* LiveMonitor(TglGpuScopeMonitor handle, const char* function) {
  auto& state = GetState();
  uint64_t key = reinterpret_cast<uintptr_t>(handle);
  auto it = state.monitors.find(key);
  if (it != state.monitors.end()) return it->second.get();
  if (state.destroyedMonitors.count(key)) {
    Violation("%s: monitor %#llx used after it was destroyed", function, H(handle));
  } else {
    Violation("%s: monitor %#llx was never created", function, H(handle));
  }
  return nullptr;
}

// A monitor that is already begun, on a command buffer or a queue, cannot be begun again.
bool CanBegin(Monitor& m, const char* function) {
  // The end calls and Unbind clear open, so a monitor can begin again after either of them.
  if (!m.open) return true;
  Violation("%s: monitor %#llx is begun again before it was ended", function,
            static_cast<unsigned long long>(m.handle));
  return false;
}

// Only records the requested state on the queue: 0 for held, 1 for released. An unknown queue or
// any other value changes nothing.
VKAPI_ATTR VkResult VKAPI_CALL QueueDcvsControl(VkQueue queue, uint32_t state) {
  Lock lock(StateLock());
  auto it = GetState().queues.find(queue);
  if (it == GetState().queues.end()) {
    Violation("queue clock control: queue %p is unknown", static_cast<void*>(queue));
    return VK_ERROR_UNKNOWN;
  }
  if (state > 1) {
    Violation("queue clock control: state %u is neither 0 nor 1", state);
    return VK_ERROR_UNKNOWN;
  }
  EmuLog(kLogDebug, "queue %p clocks %s", static_cast<void*>(queue), state == 0 ? "held for a capture" : "released");
  it->second.clockState = state;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeConfigure(VkDevice device, uint32_t mode, uint32_t count,
                                                 const uint32_t* groups, const uint32_t* countables) {
  Lock lock(StateLock());
  DeviceData* data = LiveDevice(device, "configure");
  if (!data) return VK_ERROR_UNKNOWN;
  // Null arrays are accepted when count is 0, which configures a capture without counters. The two
  // arrays run in parallel: groups {27, 5} with countables {0, 3} become the pairs (27, 0) and (5,
  // 3).
  if (count > kMaxPerCall || (count > 0 && (!groups || !countables))) {
    Violation("configure: %u counters with groups %p and countables %p", count, static_cast<const void*>(groups),
              static_cast<const void*>(countables));
    return VK_ERROR_UNKNOWN;
  }
  // An unknown mode is no violation: it is logged, stored as given, and the call succeeds.
  if (mode != TSTREAM_GPU_SCOPE_MODE_LAYER_RENDER_STAGES && mode != TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS) {
    EmuLog(kLogWarn, "configure: mode %u is unknown; recording rendering stages", mode);
  }
  data->config.configured = true;
  data->config.mode = mode;
  // Emptied first, so a second configure replaces the earlier counters and does not add to them.
  data->config.counters.clear();
  for (uint32_t i = 0; i < count; ++i) data->config.counters.push_back({groups[i], countables[i]});
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeReset(VkDevice device) {
  Lock lock(StateLock());
  DeviceData* data = LiveDevice(device, "reset");
  if (!data) return VK_ERROR_UNKNOWN;
  // Only the device's configuration goes back to its defaults. Runs already pending on monitors
  // are untouched, because Collect takes mode and counters from the submission.
  data->config = GpuScopeConfig{};
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeCreateMonitors(VkDevice device, uint32_t count, TglGpuScopeMonitor* monitors) {
  Lock lock(StateLock());
  DeviceData* data = LiveDevice(device, "create monitors");
  if (!data) return VK_ERROR_UNKNOWN;
  // Unlike in configure, a count of 0 is misuse here.
  if (count == 0 || count > kMaxPerCall || !monitors) {
    Violation("create monitors: %u monitors into %p", count, static_cast<void*>(monitors));
    return VK_ERROR_UNKNOWN;
  }
  auto& state = GetState();
  for (uint32_t i = 0; i < count; ++i) {
    auto m = std::make_unique<Monitor>();
    // Raised before use and never lowered here, so a destroyed monitor's handle does not come back
    // for a new one. From a counter at 0x100, three monitors get 0x110, 0x120 and 0x130.
    state.nextMonitor += 0x10;
    m->handle = state.nextMonitor;
    m->device = data;
    // The handle is just the number in pointer form. It must be looked up through LiveMonitor and
    // never dereferenced.
    monitors[i] = reinterpret_cast<TglGpuScopeMonitor>(static_cast<uintptr_t>(m->handle));
    state.monitors[m->handle] = std::move(m);
  }
  return VK_SUCCESS;
}

// Cuts the link from both sides, the monitor's and that of the command buffer or queue. The
// pending runs, the ready flag and the data stay as they are; a caller that wants a fresh monitor
// clears them itself.
void Unbind(Monitor& m) {
  auto& state = GetState();
  if (m.binding == MonitorBinding::kCommandBuffer) {
    auto cb = state.commandBuffers.find(m.commandBuffer);
    // The buffer's field is cleared only while it still names this monitor, so a monitor that has
    // since taken its place keeps its link.
    if (cb != state.commandBuffers.end() && cb->second.monitor == m.handle) cb->second.monitor = 0;
  } else if (m.binding == MonitorBinding::kQueue) {
    auto q = state.queues.find(m.queue);
    if (q != state.queues.end()) {
      auto& open = q->second.openMonitors;
      open.erase(std::remove(open.begin(), open.end(), m.handle), open.end());
    }
  }
  m.binding = MonitorBinding::kNone;
  m.open = false;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeDestroyMonitors(VkDevice device, uint32_t count,
                                                       const TglGpuScopeMonitor* monitors) {
  Lock lock(StateLock());
  DeviceData* data = LiveDevice(device, "destroy monitors");
  if (!data) return VK_ERROR_UNKNOWN;
  if (count == 0 || count > kMaxPerCall || !monitors) {
    Violation("destroy monitors: %u monitors from %p", count, static_cast<const void*>(monitors));
    return VK_ERROR_UNKNOWN;
  }
  auto& state = GetState();
  for (uint32_t i = 0; i < count; ++i) {
    Monitor* m = LiveMonitor(monitors[i], "destroy monitors");
    // A bad handle is reported and skipped, while the rest of the array is still destroyed and the
    // call returns success. A handle listed twice is destroyed the first time and reported as used
    // after destruction the second time.
    if (!m) continue;
    if (m->device != data) {
      Violation("destroy monitors: monitor %#llx belongs to another device", H(monitors[i]));
      continue;
    }
    // Must come before the erase below, which frees the monitor; otherwise the buffer or queue
    // would keep the handle of a monitor that is gone.
    Unbind(*m);
    // This entry lets LiveMonitor recognise the handle later as destroyed.
    state.destroyedMonitors[m->handle] = device;
    state.monitors.erase(m->handle);
  }
  return VK_SUCCESS;
}

// Follows LiveDevice: reports an unknown handle, returns null, and gives a pointer into the shared
// map that holds only under StateLock.
CommandBufferData* LiveCommandBuffer(VkCommandBuffer cb, const char* function) {
  auto it = GetState().commandBuffers.find(cb);
  if (it == GetState().commandBuffers.end()) {
    Violation("%s: command buffer %p is unknown or freed", function, static_cast<void*>(cb));
    return nullptr;
  }
  return &it->second;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeBeginCmdMonitor(VkCommandBuffer cb, TglGpuScopeMonitor monitor) {
  Lock lock(StateLock());
  CommandBufferData* cbd = LiveCommandBuffer(cb, "begin command-buffer monitor");
  Monitor* m = LiveMonitor(monitor, "begin command-buffer monitor");
  // Both lookups have run by now, so a call with two bad handles reports both. CanBegin is reached
  // only when the two objects exist.
  if (!cbd || !m || !CanBegin(*m, "begin command-buffer monitor")) return VK_ERROR_UNKNOWN;
  if (!cbd->primary) {
    Violation("begin command-buffer monitor: command buffer %p is a secondary", static_cast<void*>(cb));
    return VK_ERROR_UNKNOWN;
  }
  if (m->device != cbd->device) {
    Violation("begin command-buffer monitor: monitor %#llx belongs to another device", H(monitor));
    return VK_ERROR_UNKNOWN;
  }
  // The buffer may still name another monitor from an earlier begin. If that one is open, the call
  // is refused; if it has ended, it is unbound and makes room. Unbind leaves its pending runs
  // alone, so those can still be read through the old handle.
  if (cbd->monitor && cbd->monitor != m->handle) {
    auto other = GetState().monitors.find(cbd->monitor);
    if (other != GetState().monitors.end() && other->second->open) {
      Violation("begin command-buffer monitor: command buffer %p already has monitor %#llx begun",
                static_cast<void*>(cb), static_cast<unsigned long long>(cbd->monitor));
      return VK_ERROR_UNKNOWN;
    }
    if (other != GetState().monitors.end()) Unbind(*other->second);
  }
  // Beginning again on the same buffer keeps the pending runs and any data not yet read, so
  // re-arming loses no run that is still in flight. A monitor that comes from another buffer or
  // from a queue starts empty.
  if (m->binding != MonitorBinding::kCommandBuffer || m->commandBuffer != cb) {
    Unbind(*m);
    m->pending.clear();
    m->ready = false;
  }
  m->binding = MonitorBinding::kCommandBuffer;
  m->commandBuffer = cb;
  m->open = true;
  // Holds the generation of the recording in which the monitor was begun, or 0 when the buffer was
  // not recording at that moment.
  m->openedInRecording = cbd->recording ? cbd->generation : 0;
  cbd->monitor = m->handle;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeEndCmdMonitor(VkCommandBuffer cb, TglGpuScopeMonitor monitor) {
  Lock lock(StateLock());
  CommandBufferData* cbd = LiveCommandBuffer(cb, "end command-buffer monitor");
  Monitor* m = LiveMonitor(monitor, "end command-buffer monitor");
  if (!cbd || !m) return VK_ERROR_UNKNOWN;
  // Ending leaves this binding in place, so it still holds for a monitor that was already ended on
  // the same buffer.
  bool bound = m->binding == MonitorBinding::kCommandBuffer && m->commandBuffer == cb;
  // On a buffer that is not recording, end-then-begin re-arms a monitor for the buffer's next run, so
  // ending one that the recording already ended is part of the contract; during a recording it is not.
  if (!bound || (!m->open && cbd->recording)) {
    Violation("end command-buffer monitor: monitor %#llx is not begun on command buffer %p", H(monitor),
              static_cast<void*>(cb));
    return VK_ERROR_UNKNOWN;
  }
  // Only the open flag goes. The binding and the buffer's monitor field stay, which is what lets
  // the next begin on this buffer keep the pending runs.
  m->open = false;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeBeginQueueMonitor(VkQueue queue, TglGpuScopeMonitor monitor) {
  Lock lock(StateLock());
  auto q = GetState().queues.find(queue);
  Monitor* m = LiveMonitor(monitor, "begin queue monitor");
  if (q == GetState().queues.end()) {
    Violation("begin queue monitor: queue %p is unknown", static_cast<void*>(queue));
    return VK_ERROR_UNKNOWN;
  }
  if (!m || !CanBegin(*m, "begin queue monitor")) return VK_ERROR_UNKNOWN;
  if (m->device != q->second.device) {
    Violation("begin queue monitor: monitor %#llx belongs to another device", H(monitor));
    return VK_ERROR_UNKNOWN;
  }
  // Reported, but the begin goes on: the unread runs and data are dropped below.
  if (m->binding == MonitorBinding::kQueue && (m->ready || m->awaitingData)) {
    Violation("begin queue monitor: monitor %#llx is begun again before its data was read", H(monitor));
  }
  // Has to run before the new binding is set, since it uses the old one to find the queue or
  // buffer to leave, and then clears binding and open.
  Unbind(*m);
  m->pending.clear();
  m->ready = false;
  m->data.clear();
  m->binding = MonitorBinding::kQueue;
  m->queue = queue;
  m->open = true;
  m->awaitingData = false;
  q->second.openMonitors.push_back(m->handle);
  // Restarts the fence check in GpuScopeEndQueueMonitor. While submittedWhileOpen is false, any
  // fence is accepted there, a null one included.
  q->second.submittedWhileOpen = false;
  q->second.lastFence = VK_NULL_HANDLE;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL GpuScopeEndQueueMonitor(VkQueue queue, TglGpuScopeMonitor monitor, VkFence fence) {
  Lock lock(StateLock());
  Monitor* m = LiveMonitor(monitor, "end queue monitor");
  if (!m) return VK_ERROR_UNKNOWN;
  // A queue monitor must be open to be ended, so a second end is always a violation. A
  // command-buffer monitor may be ended twice while its buffer is not recording.
  if (!m->open || m->binding != MonitorBinding::kQueue || m->queue != queue) {
    Violation("end queue monitor: monitor %#llx is not begun on queue %p", H(monitor), static_cast<void*>(queue));
    return VK_ERROR_UNKNOWN;
  }
  auto q = GetState().queues.find(queue);
  if (q != GetState().queues.end()) {
    QueueData& qd = q->second;
    // A wrong fence is reported, but the monitor is ended all the same and its data can still
    // become ready.
    if (qd.submittedWhileOpen && qd.lastFence != fence) {
      Violation("end queue monitor: fence %p is not the fence %p of the submission it covers",
                static_cast<void*>(fence), static_cast<void*>(qd.lastFence));
    }
    qd.openMonitors.erase(std::remove(qd.openMonitors.begin(), qd.openMonitors.end(), m->handle),
                          qd.openMonitors.end());
  }
  m->open = false;
  // Collect passes over a queue monitor until this is set, and clears it once the chunk is built.
  m->awaitingData = true;
  return VK_SUCCESS;
}

// Whether a watched submission has finished on the GPU. The caller's fence may tell first; the
// emulator's own fence follows it at once, so a short wait settles it.
bool Completed(Submission& s) {
  // Once seen, completion is remembered, so the fences are not asked again and may be reset or
  // reused afterwards.
  if (s.complete) return true;
  DeviceData& device = *s.device;
  VkFence own = s.ownFence;
  if (own != VK_NULL_HANDLE) {
    if (device.vk.GetFenceStatus(device.device, own) == VK_SUCCESS) return s.complete = true;
    // With the emulator's own fence still unsignalled, only a signalled caller's fence justifies
    // waiting. Without one the run counts as unfinished, and the next read asks again.
    if (s.appFence == VK_NULL_HANDLE || device.vk.GetFenceStatus(device.device, s.appFence) != VK_SUCCESS) {
      return false;
    }
    // Waits at most 1000000000 ns, one second, with the state lock held. On a timeout complete
    // stays false, so a later read tries again.
    return s.complete = device.vk.WaitForFences(device.device, 1, &own, VK_TRUE, 1000000000ull) == VK_SUCCESS;
  }
  // Without a fence of the emulator's own, the caller's fence decides alone. With neither, the
  // submission never counts as complete.
  return s.complete = s.appFence != VK_NULL_HANDLE &&
                      device.vk.GetFenceStatus(device.device, s.appFence) == VK_SUCCESS;
}

// Makes the monitor's data ready: a queue monitor's once everything it watched has completed (one
// ended around a submission that never reached the queue still has its empty data); a command-buffer
// monitor's from the runs that have completed, oldest first, while later runs of a buffer in flight
// more than once wait for the next read.
void Collect(Monitor& m) {
  // Data that is ready stays as it is until it has been copied out. After the device is gone
  // nothing is collected, since Completed would have to query fences on it.
  if (m.ready || !m.device->alive) return;
  bool queue = m.binding == MonitorBinding::kQueue;
  if (queue && !m.awaitingData) return;
  // Counts the finished runs from the front and stops at the first unfinished one. With A
  // finished, B running and C finished, done is 1: a command-buffer monitor delivers A alone,
  // while a queue monitor waits for all three.
  size_t done = 0;
  while (done < m.pending.size() && Completed(*m.pending[done].submission)) ++done;
  // An empty list passes for a queue monitor, as 0 < 0 is false, and gives a chunk without runs.
  // For a command-buffer monitor an empty list means there is nothing to deliver.
  if (queue ? done < m.pending.size() : done == 0) return;
  // These iterators also serve the erase at the end, so pending must not change in between.
  const auto first = m.pending.begin(), last = m.pending.begin() + static_cast<std::ptrdiff_t>(done);
  std::vector<RunInput> runs;
  ChunkFacts facts;
  facts.queueMonitor = queue;
  facts.monitor = m.handle;
  facts.object = queue ? reinterpret_cast<uint64_t>(m.queue) : reinterpret_cast<uint64_t>(m.commandBuffer);
  facts.version = Settings().streamVersion;
  facts.completedMicros = TimeOfDayMicros();
  for (auto it = first; it != last; ++it) {
    const Pending& p = *it;
    // Keeps the earliest submission time; 0 stands for none seen yet.
    if (!facts.submittedMicros || p.submission->submittedMicros < facts.submittedMicros) {
      facts.submittedMicros = p.submission->submittedMicros;
    }
    // An entry without a recording still counts towards the submission time but adds no run to the
    // chunk.
    if (!p.recording) continue;
    // The run only borrows the recording, and below the stamps, from the pending entry. Both must
    // stay alive until BuildChunk has returned.
    RunInput run{p.recording.get()};
    const std::vector<Stamp>& stamps = p.submission->stamps;
    // Stamps lie in pairs, before and after: window 1 uses stamps 2 and 3 and so needs at least
    // four. With a negative window or too few stamps, both pointers stay null and the run counts
    // as not bracketed.
    if (p.window >= 0 && 2 * static_cast<size_t>(p.window) + 1 < stamps.size()) {
      run.before = &stamps[2 * p.window];
      run.after = &stamps[2 * p.window + 1];
    }
    runs.push_back(run);
    facts.renderPasses.push_back(static_cast<uint32_t>(p.recording->surfaces.size()));
  }
  const GpuScopeConfig& now = m.device->config;
  // Mode and counters are those stored with the oldest pending submission, so a configure or reset
  // made since then does not alter its chunk. The device's current configuration is used only when
  // nothing is pending.
  uint32_t mode = m.pending.empty() ? now.mode : m.pending.front().submission->mode;
  const std::vector<CounterPair>& counters = m.pending.empty() ? now.counters : m.pending.front().submission->counters;
  m.data = BuildChunk(*m.device, mode, counters, runs, Settings().streamVersion);
  m.facts = std::move(facts);
  m.ready = true;
  m.awaitingData = false;
  // Comes last because counters and the runs refer to what these entries hold. Unfinished runs
  // move to the front for the next read.
  m.pending.erase(first, last);
}

// Meant to be called twice: with null data to learn the size, then with a buffer of that size.
// Copying uses the chunk up, so each one is handed out once. The lock is a unique_lock because it
// is released before the dump files are written.
VKAPI_ATTR VkResult VKAPI_CALL GpuScopeGetMonitorData(TglGpuScopeMonitor monitor, size_t* size, void* data) {
  std::unique_lock<std::mutex> lock(StateLock());
  Monitor* m = LiveMonitor(monitor, "get monitor data");
  if (!m) return VK_ERROR_UNKNOWN;
  if (!size) {
    Violation("get monitor data: monitor %#llx read with a null size", H(monitor));
    return VK_ERROR_UNKNOWN;
  }
  if (m->binding == MonitorBinding::kQueue && m->open) {
    Violation("get monitor data: queue monitor %#llx is read before it was ended", H(monitor));
    *size = 0;
    return VK_SUCCESS;
  }
  // Runs on both calls, but returns at once when data is ready. A run that completes between the
  // size query and the copy therefore cannot change the size.
  Collect(*m);
  if (!data) {
    *size = m->ready ? m->data.size() : 0;
    return VK_SUCCESS;
  }
  if (!m->ready) {
    Violation("get monitor data: monitor %#llx has no data ready to copy", H(monitor));
    return VK_ERROR_UNKNOWN;
  }
  // The size must match exactly; a larger buffer is refused too. With 4096 bytes ready, a read
  // with 8192 fails, and the chunk stays ready for another try.
  if (*size != m->data.size()) {
    Violation("get monitor data: monitor %#llx read with %zu bytes for %zu ready", H(monitor), *size,
              m->data.size());
    return VK_ERROR_UNKNOWN;
  }
  std::memcpy(data, m->data.data(), m->data.size());
  CountChunk();
  // Lets the next read collect the runs that are still pending.
  m->ready = false;
  const std::string& dumpDir = Settings().dumpDir;
  if (dumpDir.empty()) {
    m->data.clear();
    return VK_SUCCESS;
  }
  // Written after the lock is given back: the state lock is never held across file writes.
  uint32_t sequence = NextChunkSequence();
  // Bytes and facts are moved out while the lock is held. Once it is released, another thread may
  // destroy the monitor, so m must not be used after the unlock.
  std::vector<uint8_t> bytes = std::move(m->data);
  ChunkFacts facts = std::move(m->facts);
  m->data.clear();
  lock.unlock();
  // The result is not passed on: the caller already has its data, and a failed dump does not fail
  // the read.
  DumpChunk(dumpDir, sequence, facts, bytes);
  return VK_SUCCESS;
}

struct DriverFunction {
  uint32_t id;
  PFN_vkVoidFunction function;
};

// Gives functions of different types the one pointer type the table stores. Where the table names
// the type F, the compiler checks that the function matches it before the cast hides the
// signature.
template <typename F>
PFN_vkVoidFunction Erase(F f) {
  return reinterpret_cast<PFN_vkVoidFunction>(f);
}

// The function types come from the layer's own jump table, so the two sides cannot disagree.
const DriverFunction kFunctions[] = {
    {kTglDriverProc1, Erase(&NeverCalled<1>)},
    {kTglDriverProc48, Erase(&NeverCalled<48>)},
    {kTglDriverProc49, Erase(&NeverCalled<49>)},
    {kTglDriverQueueDcvsControl, Erase<PFN_tglQueueDcvsControl>(QueueDcvsControl)},
    {kTglDriverGpuScopeConfigure, Erase<PFN_tglGpuScopeConfigure>(GpuScopeConfigure)},
    {kTglDriverGpuScopeReset, Erase<PFN_tglGpuScopeReset>(GpuScopeReset)},
    {kTglDriverGpuScopeCreateMonitors, Erase<PFN_tglGpuScopeCreateMonitors>(GpuScopeCreateMonitors)},
    {kTglDriverGpuScopeDestroyMonitors, Erase<PFN_tglGpuScopeDestroyMonitors>(GpuScopeDestroyMonitors)},
    {kTglDriverGpuScopeBeginCmdMonitor, Erase<PFN_tglGpuScopeBeginCmdMonitor>(GpuScopeBeginCmdMonitor)},
    {kTglDriverGpuScopeEndCmdMonitor, Erase<PFN_tglGpuScopeEndCmdMonitor>(GpuScopeEndCmdMonitor)},
    {kTglDriverGpuScopeBeginQueueMonitor, Erase<PFN_tglGpuScopeBeginQueueMonitor>(GpuScopeBeginQueueMonitor)},
    {kTglDriverGpuScopeEndQueueMonitor, Erase<PFN_tglGpuScopeEndQueueMonitor>(GpuScopeEndQueueMonitor)},
    {kTglDriverGpuScopeGetMonitorData, Erase<PFN_tglGpuScopeGetMonitorData>(GpuScopeGetMonitorData)},
};

}  // namespace

// Null has two causes: the settings do not offer the id, or the table has no function for it. The
// log line reads the same for both.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetProcAddressVLMR(uint32_t id) {
  PFN_vkVoidFunction function = nullptr;
  if (AnswersId(Settings(), id)) {
    for (const DriverFunction& f : kFunctions) {
      if (f.id == id) function = f.function;
    }
  }
  EmuLog(kLogDebug, "driver id %u %s", id, function ? "answered" : "not offered");
  return function;
}

}  // namespace lumagrid::emulator
