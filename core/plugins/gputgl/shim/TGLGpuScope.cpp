#include "core/plugins/gputgl/shim/TGLGpuScope.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "core/plugins/gputgl/shim/GpuScopeSessionGate.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";

// The collector drops a link whose frame exceeds 64 MiB; a report that large is dropped here instead,
// so one oversized read costs that report and not the connection.
constexpr size_t kMaxReportDataBytes = (size_t{64} << 20) - sizeof(TSTREAMHeader) -
                                       sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK);

TGLGpuScopeEnvironment g_environment{};

// The lock covers the map and not the sets it points to, which have locks of their own.
struct Instances {
  std::mutex lock;  // taken alone
  std::map<VkDevice, TGLGpuScope*> byDevice;
};

Instances& GetInstances() {
  // Never destroyed: pool threads may still reach their sets while static destructors run.
  static Instances* const instances = new Instances;
  return *instances;
}

const TglDriverJumpTable& Driver() { return *GetPiJT(); }

}  // namespace

// Copied without a lock, so it has to be in place before other threads use the sets. The senders
// test sendToken for null and send nothing until it is set.
void TGLGpuScope::SetEnvironment(const TGLGpuScopeEnvironment& environment) { g_environment = environment; }

bool TGLGpuScope::IsGpuScopeSupported() { return Driver().HasGpuScope(); }

// Creates the set on first request: the map inserts a null slot, which is filled under the same
// lock, so two threads asking at once get the same set. The pointer stays valid until
// DestroyGpuScope for that device.
TGLGpuScope* TGLGpuScope::GetGpuScope(VkDevice device) {
  Instances& instances = GetInstances();
  std::lock_guard<std::mutex> guard(instances.lock);
  TGLGpuScope*& slot = instances.byDevice[device];
  if (slot == nullptr) slot = new TGLGpuScope(device);
  return slot;
}

// Copies the pointers so that the caller can walk them without the map lock. With a null out it
// just counts.
size_t TGLGpuScope::GetAllGpuScopes(std::vector<TGLGpuScope*>* out) {
  Instances& instances = GetInstances();
  std::lock_guard<std::mutex> guard(instances.lock);
  if (out != nullptr) {
    out->clear();
    for (const auto& entry : instances.byDevice) out->push_back(entry.second);
  }
  return instances.byDevice.size();
}

void TGLGpuScope::DestroyGpuScope(VkDevice device) {
  TGLGpuScope* scope = nullptr;
  bool othersCollecting = false;
  {
    Instances& instances = GetInstances();
    std::lock_guard<std::mutex> guard(instances.lock);
    auto it = instances.byDevice.find(device);
    if (it == instances.byDevice.end()) return;
    scope = it->second;
    instances.byDevice.erase(it);
    for (const auto& entry : instances.byDevice) othersCollecting = othersCollecting || entry.second->CollectingLocked();
  }
  // The monitors go with the device, so a collection it was part of ends here: when it was the last
  // one, the client hears so now instead of waiting for a finish that nothing would send (an
  // application that ends before the trace stops destroys its devices first).
  const bool collecting = scope->CollectingLocked();
  delete scope;
  if (collecting && !othersCollecting) SendFinished();
}

TGLGpuScope::TGLGpuScope(VkDevice device) : device_(device) {}

// Sends no finished token, even if a disable was still waiting for its monitors.
TGLGpuScope::~TGLGpuScope() {
  state_.store(kGpuScopeOff, std::memory_order_release);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (TglGpuScopeMonitor monitor : queueMonitorsInUse_) DestroyMonitorLocked(monitor);
  for (TglGpuScopeMonitor monitor : freeQueueMonitors_) DestroyMonitorLocked(monitor);
  // The device goes with the set, and with it every command buffer: their monitors go too.
  for (auto& entry : cmdBuffers_) DestroyMonitorLocked(entry.second.monitor);
  if (IsGpuScopeSupported()) Driver().gpuScopeReset(device_);
}

// ---- Counter configuration and enable state -------------------------------------------------------

void TGLGpuScope::AddGroupCounterPair(uint32_t group, uint32_t countable) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The driver receives the pairs once, at enable, so a change made later could not reach it. Such
  // calls are ignored until the state is off again.
  if (GetState() != kGpuScopeOff) return;
  counterPairs_.emplace_back(group, countable);
}

// Takes out the first match only. A pair that was added twice needs two removals, and an unknown
// pair is ignored.
void TGLGpuScope::RemoveGroupCounterPair(uint32_t group, uint32_t countable) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (GetState() != kGpuScopeOff) return;
  auto it = std::find(counterPairs_.begin(), counterPairs_.end(), std::make_pair(group, countable));
  if (it != counterPairs_.end()) counterPairs_.erase(it);
}

size_t TGLGpuScope::GetGroupCounterPairCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return counterPairs_.size();
}

void TGLGpuScope::EnableGpuScopeApi(uint32_t mode) {
  if (!IsGpuScopeSupported()) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  state_.store(kGpuScopeEnabling, std::memory_order_release);
  const size_t count = counterPairs_.size();
  // At least one element each, so a configure with no pairs still gets valid pointers.
  std::unique_ptr<uint32_t[]> groups(new (std::nothrow) uint32_t[count + 1]());
  std::unique_ptr<uint32_t[]> countables(new (std::nothrow) uint32_t[count + 1]());
  if (!groups || !countables) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "GPU scope not enabled: no memory for %zu counters", count);
    state_.store(kGpuScopeOff, std::memory_order_release);
    // Off, nothing reads a monitor again, so no mark would ever be cleared and the application's next
    // begin, reset or free of such a buffer would wait for ever. Their monitors go at the next begin.
    for (const auto& active : activeCmdBuffers_) {
      auto it = cmdBuffers_.find(active.first);
      if (it != cmdBuffers_.end()) it->second.stale = true;
    }
    activeCmdBuffers_.clear();
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    groups[i] = counterPairs_[i].first;
    countables[i] = counterPairs_[i].second;
  }
  Driver().gpuScopeReset(device_);
  Driver().gpuScopeConfigure(device_, mode, uint32_t(count), groups.get(), countables.get());
  state_.store(kGpuScopeEnabled, std::memory_order_release);
}

// Stops new monitors at once but lets the running ones complete. With none running the disable
// finishes within this call; otherwise a later completion, or an abandoned or fenceless
// submission, finishes it. Called while off, it goes through the same steps and still sends the
// finished token.
void TGLGpuScope::DisableGpuScopeApi() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    state_.store(kGpuScopeDisabling, std::memory_order_release);
  }
  FinishCollectingMonitors();
}

void TGLGpuScope::FinishCollectingMonitors() {
  bool finished;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    finished = FinishCollectingLocked();
  }
  // Sent outside lock_, so a send that has to wait does not hold up threads that are recording or
  // submitting.
  if (finished) SendFinished();
}

// Returns true once per disable, because it moves the state to off, and the caller that gets true
// must send the finished token after unlocking. With one queue monitor in use and two buffers
// active, the first two completions get false and the third gets true.
bool TGLGpuScope::FinishCollectingLocked() {
  if (GetState() != kGpuScopeDisabling || !queueMonitorsInUse_.empty() || !activeCmdBuffers_.empty()) {
    return false;
  }
  for (TglGpuScopeMonitor monitor : freeQueueMonitors_) DestroyMonitorLocked(monitor);
  freeQueueMonitors_.clear();
  // These monitors stay for now, because their buffers were recorded with them and may be
  // submitted again. The stale mark makes the next begin destroy them.
  for (auto& entry : cmdBuffers_) entry.second.stale = true;
  if (IsGpuScopeSupported()) Driver().gpuScopeReset(device_);
  state_.store(kGpuScopeOff, std::memory_order_release);
  // The next enable therefore starts with no counters, and they have to be added again.
  counterPairs_.clear();
  return true;
}

// Disabling counts as collecting, since monitors begun earlier must still be read before the
// disable can finish.
bool TGLGpuScope::CollectingLocked() const {
  const GpuScopeAPIState state = GetState();
  return state == kGpuScopeEnabled || state == kGpuScopeDisabling;
}

// ---- Driver monitors ------------------------------------------------------------------------------

TglGpuScopeMonitor TGLGpuScope::CreateMonitorLocked() {
  if (!IsGpuScopeSupported()) return nullptr;
  // Starts as null so that a driver call that writes nothing yields null, which the callers treat
  // as work that is not measured.
  TglGpuScopeMonitor monitor = nullptr;
  Driver().gpuScopeCreateMonitors(device_, 1, &monitor);
  return monitor;
}

// Accepts null, so callers can pass the monitor of an entry that never had one.
void TGLGpuScope::DestroyMonitorLocked(TglGpuScopeMonitor monitor) {
  if (monitor == nullptr || !IsGpuScopeSupported()) return;
  Driver().gpuScopeDestroyMonitors(device_, 1, &monitor);
}

void TGLGpuScope::RearmCmdMonitorLocked(VkCommandBuffer commandBuffer, TglGpuScopeMonitor monitor) {
  Driver().gpuScopeEndCmdMonitor(commandBuffer, monitor);
  Driver().gpuScopeBeginCmdMonitor(commandBuffer, monitor);
}

// Asks the driver for the size first and for the bytes second. The result separates data that is
// not there yet from data that is given up as too large or for lack of memory, because a queue
// monitor is kept in the first case and destroyed in the second. The output is written only for
// kRead.
TGLGpuScope::ReadResult TGLGpuScope::ReadMonitorLocked(TglGpuScopeMonitor monitor, MonitorData* out) {
  size_t size = 0;
  Driver().gpuScopeGetMonitorData(monitor, &size, nullptr);
  if (size == 0) return ReadResult::kNotReady;
  if (size > kMaxReportDataBytes) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "GPU-scope data of %zu bytes is too large to report; dropped",
                        size);
    return ReadResult::kDropped;
  }
  uint8_t* bytes = new (std::nothrow) uint8_t[size]();
  if (bytes == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "No memory for %zu bytes of GPU-scope data; dropped", size);
    return ReadResult::kDropped;
  }
  size_t copied = size;
  Driver().gpuScopeGetMonitorData(monitor, &copied, bytes);
  out->bytes = bytes;
  // Never more than was allocated: with 4096 bytes allocated, a reported 5000 becomes 4096 and a
  // reported 3000 stays 3000. The size limit above makes the narrowing to 32 bits lossless.
  out->size = uint32_t(std::min(copied, size));
  return ReadResult::kRead;
}

// ---- Command-buffer life cycle --------------------------------------------------------------------

void TGLGpuScope::TrackPrimaryCommandBuffers(VkCommandPool pool, uint32_t count, const VkCommandBuffer* buffers) {
  if (buffers == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (uint32_t i = 0; i < count; ++i) {
    // Finds the entry of a reused handle or inserts a new one. Being in this map is what makes a
    // buffer measurable; BeginCmdMonitorLocked skips the others.
    CommandBufferData& data = cmdBuffers_[buffers[i]];
    // A handle seen again is a new buffer; a monitor left from its predecessor goes, unless the driver
    // may still be writing it (then its read disposes of it).
    if (data.monitor != nullptr && activeCmdBuffers_.count(buffers[i]) == 0) {
      DestroyMonitorLocked(data.monitor);
      data.monitor = nullptr;
    }
    data.pool = pool;
    data.stale = false;
    data.forgotten = false;
  }
}

bool TGLGpuScope::IsCmdBufferActive(VkCommandBuffer commandBuffer) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return activeCmdBuffers_.count(commandBuffer) != 0;
}

bool TGLGpuScope::IsCmdPoolActive(VkCommandPool pool) const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& active : activeCmdBuffers_) {
    auto it = cmdBuffers_.find(active.first);
    if (it != cmdBuffers_.end() && it->second.pool == pool) return true;
  }
  return false;
}

// Takes lock_ afresh for each look, so the completion or the abandoned submission that clears the
// mark can get in between. The caller must not hold lock_ itself: it is recursive, so this thread
// would keep it and the mark could never go.
void TGLGpuScope::WaitWhileCmdBufferActive(VkCommandBuffer commandBuffer) const {
  while (IsCmdBufferActive(commandBuffer)) std::this_thread::yield();
}

void TGLGpuScope::WaitWhileCmdPoolActive(VkCommandPool pool) const {
  while (IsCmdPoolActive(pool)) std::this_thread::yield();
}

void TGLGpuScope::ForgetCommandBuffers(uint32_t count, const VkCommandBuffer* buffers) {
  if (buffers == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = cmdBuffers_.find(buffers[i]);
    if (it == cmdBuffers_.end()) continue;
    // The monitor of an active buffer is still to be read, so its entry stays. The forgotten mark
    // tells OnCommandBufferCompleted to remove it after that read.
    if (activeCmdBuffers_.count(buffers[i]) != 0) {
      it->second.stale = true;
      it->second.forgotten = true;
    } else {
      DestroyMonitorLocked(it->second.monitor);
      cmdBuffers_.erase(it);
    }
  }
}

void TGLGpuScope::ForgetCommandBuffersFromPool(VkCommandPool pool) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto it = cmdBuffers_.begin(); it != cmdBuffers_.end();) {
    if (it->second.pool != pool) {
      ++it;
    } else if (activeCmdBuffers_.count(it->first) != 0) {
      it->second.forgotten = true;
      ++it;
    } else {
      DestroyMonitorLocked(it->second.monitor);
      // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
      it = cmdBuffers_.erase(it);
    }
  }
}

void TGLGpuScope::PostResetCommandBuffer(VkCommandBuffer commandBuffer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = cmdBuffers_.find(commandBuffer);
  if (it == cmdBuffers_.end() || it->second.monitor == nullptr) return;
  if (activeCmdBuffers_.count(commandBuffer) != 0) {
    it->second.stale = true;  // still being written: its read disposes of it
    return;
  }
  // The recording that this monitor measured is gone. The next begin creates a new monitor if the
  // scope is enabled then.
  DestroyMonitorLocked(it->second.monitor);
  it->second.monitor = nullptr;
}

void TGLGpuScope::PostResetCommandPool(VkCommandPool pool) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& entry : cmdBuffers_) {
    // The call takes lock_ again, which works because it is recursive. It changes entries but
    // neither adds nor removes any, so the loop's iterator stays valid.
    if (entry.second.pool == pool) PostResetCommandBuffer(entry.first);
  }
}

// ---- Monitors around recording --------------------------------------------------------------------

void TGLGpuScope::PostBeginCommandBuffer(VkCommandBuffer commandBuffer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = cmdBuffers_.find(commandBuffer);
  if (it != cmdBuffers_.end() && it->second.stale && it->second.monitor != nullptr) {
    // Made for an earlier recording or configuration. With it gone, the step below creates a fresh
    // one instead of reusing it.
    DestroyMonitorLocked(it->second.monitor);
    it->second.monitor = nullptr;
  }
  if (GetState() == kGpuScopeEnabled) BeginCmdMonitorLocked(commandBuffer);
}

void TGLGpuScope::BeginCmdMonitorLocked(VkCommandBuffer commandBuffer) {
  auto it = cmdBuffers_.find(commandBuffer);
  if (it == cmdBuffers_.end()) return;  // not a tracked primary buffer
  // A monitor left from the previous recording of the same buffer is used again, so recording a
  // buffer repeatedly does not create one each time.
  if (it->second.monitor == nullptr) it->second.monitor = CreateMonitorLocked();
  if (it->second.monitor != nullptr) Driver().gpuScopeBeginCmdMonitor(commandBuffer, it->second.monitor);
}

void TGLGpuScope::PreEndCommandBuffer(VkCommandBuffer commandBuffer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (GetState() != kGpuScopeEnabled) return;
  auto it = cmdBuffers_.find(commandBuffer);
  // Buffers that are untracked, or that were begun while the scope was off, have no monitor and
  // are passed over.
  if (it != cmdBuffers_.end() && it->second.monitor != nullptr) {
    Driver().gpuScopeEndCmdMonitor(commandBuffer, it->second.monitor);
  }
}

// ---- Monitors around submission -------------------------------------------------------------------

bool TGLGpuScope::HasMonitorLocked(VkCommandBuffer commandBuffer) const {
  auto it = cmdBuffers_.find(commandBuffer);
  return it != cmdBuffers_.end() && it->second.monitor != nullptr;
}

bool TGLGpuScope::MarkMonitoredBuffersLocked(uint32_t count, const VkCommandBuffer* buffers) {
  if (buffers == nullptr) return false;
  // Every monitored buffer of the submission: the fence-pool thread ends and begins each one's
  // monitor again after reading it, so none may be recorded again before then. Only while enabled:
  // a mark set later might never be read (a disable drains, off reads nothing), and the
  // application's next begin or reset of the buffer would wait for ever.
  const bool mark = GetState() == kGpuScopeEnabled;
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!HasMonitorLocked(buffers[i])) continue;
    any = true;
    if (mark) ++activeCmdBuffers_[buffers[i]];
  }
  return any;
}

void TGLGpuScope::UnmarkLocked(VkCommandBuffer commandBuffer) {
  auto it = activeCmdBuffers_.find(commandBuffer);
  if (it != activeCmdBuffers_.end() && --it->second == 0) activeCmdBuffers_.erase(it);
}

TglGpuScopeMonitor TGLGpuScope::PreVkQueueSubmit(VkQueue queue, VkFence /*fence*/, uint32_t count,
                                                 const VkCommandBuffer* buffers) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (MarkMonitoredBuffersLocked(count, buffers)) return nullptr;
  if (GetState() != kGpuScopeEnabled) return nullptr;
  return BeginQueueMonitorLocked(queue);
}

void TGLGpuScope::MarkSubmittedBuffers(uint32_t count, const VkCommandBuffer* buffers) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  MarkMonitoredBuffersLocked(count, buffers);
}

TglGpuScopeMonitor TGLGpuScope::BeginQueueMonitorLocked(VkQueue queue) {
  TglGpuScopeMonitor monitor = nullptr;
  // Monitors whose data was read come back through the free set, so a steady run of submissions
  // does not create one in the driver each time.
  if (!freeQueueMonitors_.empty()) {
    monitor = *freeQueueMonitors_.begin();
    freeQueueMonitors_.erase(freeQueueMonitors_.begin());
  } else {
    monitor = CreateMonitorLocked();
    if (monitor == nullptr) return nullptr;
  }
  Driver().gpuScopeBeginQueueMonitor(queue, monitor);
  // From here on the monitor holds up a disable, so the caller must pass it to PostVkQueueSubmit
  // or AbandonVkQueueSubmit.
  queueMonitorsInUse_.insert(monitor);
  return monitor;
}

void TGLGpuScope::ReleaseQueueMonitorLocked(TglGpuScopeMonitor monitor, bool reuse) {
  queueMonitorsInUse_.erase(monitor);
  // Searched by monitor because the callers do not pass a fence. A submission that was abandoned
  // or had no fence is not in the map, and the loop then finds nothing.
  for (auto it = queueMonitorsByFence_.begin(); it != queueMonitorsByFence_.end(); ++it) {
    if (it->second == monitor) {
      queueMonitorsByFence_.erase(it);
      break;
    }
  }
  if (reuse) {
    freeQueueMonitors_.insert(monitor);
  } else {
    DestroyMonitorLocked(monitor);
  }
}

void TGLGpuScope::PostVkQueueSubmit(VkQueue queue, VkFence fence, TglGpuScopeMonitor monitor) {
  if (monitor == nullptr) return;
  bool finished = false;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A monitor no longer in use has already been released, so it must not be ended or mapped
    // again.
    if (queueMonitorsInUse_.count(monitor) == 0) return;
    // Ended even when a disable came in since Pre: a begun monitor that is never ended and mapped to
    // its fence would never be read, and the disable would never finish.
    Driver().gpuScopeEndQueueMonitor(queue, monitor, fence);
    if (fence != VK_NULL_HANDLE) {
      // The later OnVkQueueCompleted call must name this same fence, or the monitor is not found
      // and stays in use.
      queueMonitorsByFence_[fence] = monitor;
    } else {
      ReleaseQueueMonitorLocked(monitor, /*reuse=*/true);  // nothing will ever say it completed
      finished = FinishCollectingLocked();
    }
  }
  if (finished) SendFinished();
}

void TGLGpuScope::AbandonVkQueueSubmit(TglGpuScopeMonitor monitor, uint32_t count,
                                       const VkCommandBuffer* buffers) {
  bool finished;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (monitor != nullptr && queueMonitorsInUse_.count(monitor) != 0) {
      ReleaseQueueMonitorLocked(monitor, /*reuse=*/true);
    }
    // What the submission marked: its monitored buffers, and only while enabled. A disable since
    // then leaves the marks in place until here.
    for (uint32_t i = 0; buffers != nullptr && i < count; ++i) {
      if (HasMonitorLocked(buffers[i])) UnmarkLocked(buffers[i]);
    }
    finished = FinishCollectingLocked();
  }
  if (finished) SendFinished();
}

// ---- Collection -----------------------------------------------------------------------------------

void TGLGpuScope::OnVkQueueCompleted(VkFence fence, uint32_t callIndex) {
  MonitorData data;
  bool finished;
  bool report;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = queueMonitorsByFence_.find(fence);
    // A fence without an entry is normal: its submission had no queue monitor.
    if (it == queueMonitorsByFence_.end() || !CollectingLocked()) return;
    TglGpuScopeMonitor monitor = it->second;
    // Nothing ready: the monitor stays in use (and a disable stays unfinished) until it has data.
    const ReadResult read = ReadMonitorLocked(monitor, &data);
    // A monitor that was read goes back to the free set, while one whose data was dropped is
    // destroyed.
    if (read != ReadResult::kNotReady) ReleaseQueueMonitorLocked(monitor, read == ReadResult::kRead);
    finished = FinishCollectingLocked();
    // During a disable the data is read just to release the monitor, so it is not reported. The
    // state is looked at after the finish step, which may have turned it off.
    report = data.size > 0 && GetState() == kGpuScopeEnabled;
  }
  if (finished) SendFinished();
  if (report) SendReport(VK_NULL_HANDLE, callIndex, data);
}

void TGLGpuScope::OnCommandBufferCompleted(VkCommandBuffer commandBuffer, uint32_t callIndex) {
  MonitorData data;
  bool finished;
  bool report;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!CollectingLocked()) return;
    // Only a buffer that a submission marked: an unmarked one (submitted while a disable was pending,
    // say) may be recorded again by the application right now.
    if (activeCmdBuffers_.count(commandBuffer) == 0) return;
    UnmarkLocked(commandBuffer);
    const bool lastRead = activeCmdBuffers_.count(commandBuffer) == 0;
    auto it = cmdBuffers_.find(commandBuffer);
    if (it != cmdBuffers_.end() && it->second.monitor != nullptr) {
      // The buffer's fence has completed, so a monitor with nothing ready has nothing to give: the
      // buffer is done either way, or the application's next begin of it would wait for ever.
      CommandBufferData& entry = it->second;
      const bool dropped = ReadMonitorLocked(entry.monitor, &data) == ReadResult::kDropped;
      if (!entry.stale && !entry.forgotten && !dropped) {
        // A buffer submitted again without being recorded again keeps measuring.
        RearmCmdMonitorLocked(commandBuffer, entry.monitor);
      } else if (lastRead) {
        DestroyMonitorLocked(entry.monitor);
        entry.monitor = nullptr;
        if (entry.forgotten) cmdBuffers_.erase(it);
      } else if (dropped) {
        entry.stale = true;  // another submission still uses the monitor: its read disposes of it
      }
    }
    finished = FinishCollectingLocked();
    report = data.size > 0 && GetState() == kGpuScopeEnabled;
  }
  if (finished) SendFinished();
  if (report) SendReport(commandBuffer, callIndex, data);
}

// ---- Tokens ---------------------------------------------------------------------------------------

void TGLGpuScope::SendFinished() {
  if (g_environment.sendToken == nullptr) return;
  const TSTREAMHeader header{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED, 0, uint32_t(getpid())};
  g_environment.sendToken(&header, nullptr, 0, nullptr, 0);
}

void TGLGpuScope::SendReport(VkCommandBuffer commandBuffer, uint32_t callIndex, const MonitorData& data) const {
  if (g_environment.sendToken == nullptr || !GpuScopeSessionGate::SessionsOutstanding()) return;
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  head.dataOffset = sizeof(head);
  head.dataSize = data.size;
  // The stream's version and the word after it, when the data is long enough to hold them.
  if (data.size >= 8) std::memcpy(&head.streamVersion, data.bytes + 4, sizeof(uint32_t));
  if (data.size >= 12) std::memcpy(&head.streamWord2, data.bytes + 8, sizeof(uint32_t));
  head.gpuScopeMode = g_environment.gpuScopeMode != nullptr ? g_environment.gpuScopeMode() : 0;
  head.device = uint64_t(reinterpret_cast<uintptr_t>(device_));
  head.commandBuffer = uint64_t(reinterpret_cast<uintptr_t>(commandBuffer));
  head.callIndex = callIndex;
  const TSTREAMHeader header{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, uint32_t(sizeof(head) + data.size),
                             uint32_t(head.device)};
  g_environment.sendToken(&header, &head, sizeof(head), data.bytes, data.size);
}
