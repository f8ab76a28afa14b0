#include "core/plugins/gputgl/shim/TGLStateCache.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "core/plugins/gputgl/shim/CreationHooks.h"
#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";

// Every token of this file is a bare payload with the process id as instance.
bool SendSimpleToken(uint32_t id, const void* payload, uint32_t size) {
  TGLConnection* connection = TGLConnection::GetConnection();
  // With no connection object the token is dropped. RegisterContexts is the caller that acts on
  // this result; the capture paths ignore it.
  if (connection == nullptr) return false;
  return connection->SendToken(id, static_cast<uint32_t>(DvxOsUtils::GetProcessID()), payload, size, 0,
                               nullptr, nullptr);
}

bool SendFrameToken(uint32_t id, uint32_t frameNumber, VkDevice device) {
  TSTREAMFramePayload payload{};
  payload.size = sizeof(payload);
  payload.frameNumber = frameNumber;
  payload.device = reinterpret_cast<uint64_t>(device);
  return SendSimpleToken(id, &payload, sizeof(payload));
}

}  // namespace

TGLStateCache* TGLStateCache::GetCache() {
  // Never destroyed: worker threads use the layer lock until the process ends.
  static TGLStateCache* cache = new TGLStateCache;
  return cache;
}

TGLStateCache::TGLStateCache() : event_(DvxEvent::Create("TGL Profiler Shim")) {
  // Without the event there is no layer lock to guard anything, so the process stops here.
  if (event_ == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not create the layer lock");
    abort();
  }
  memset(renderer_, 0, sizeof(renderer_));
  strcpy(renderer_, "Corvane (TM)");
}

// An integer key gives the map a defined ascending order, and DeviceOf reverses it exactly when
// the map is walked.
TGLStateCache::DeviceKey TGLStateCache::KeyOf(VkDevice device) { return reinterpret_cast<uint64_t>(device); }

VkDevice TGLStateCache::DeviceOf(DeviceKey key) { return reinterpret_cast<VkDevice>(key); }

void TGLStateCache::SetConnectionState(TGLConnectionState state) {
  // GetConnectionState reads without the lock, hence the atomic. Taking the lock here as well
  // keeps the state from changing between a test and the steps that depend on it, as in NewFrame.
  Lock();
  connectionState_.store(state, std::memory_order_release);
  Unlock();
}

void TGLStateCache::OnConnectionThreadStart() { SetConnectionState(TGLListening); }
void TGLStateCache::OnConnected() { SetConnectionState(TGLConnected); }
void TGLStateCache::OnDisconnected() { SetConnectionState(TGLListening); }
void TGLStateCache::OnConnectionThreadEnd() { SetConnectionState(TGLNotListening); }

// The returned pointer is valid only while the lock is held, since UnregisterDevice may erase the
// record; adding other devices does not move it.
TGLStateCache::StatePerContext* TGLStateCache::Find(VkDevice device) {
  auto it = contexts_.find(KeyOf(device));
  return it == contexts_.end() ? nullptr : &it->second;
}

void TGLStateCache::RegisterDevice(VkDevice device) {
  Lock();
  // A second registration of the same handle leaves the existing record and its frame number
  // untouched.
  contexts_.emplace(KeyOf(device), StatePerContext{});
  Unlock();
}

void TGLStateCache::UnregisterDevice(VkDevice device) {
  Lock();
  auto it = contexts_.find(KeyOf(device));
  if (it != contexts_.end()) {
    if (it->second.gpuScopeApplied) gpuScopeAppliedDevices_.fetch_sub(1, std::memory_order_release);
    contexts_.erase(it);
  }
  Unlock();
}

bool TGLStateCache::IsDeviceRegistered(VkDevice device) {
  Lock();
  const bool found = Find(device) != nullptr;
  Unlock();
  return found;
}

bool TGLStateCache::GetDeviceState(VkDevice device, StatePerContext* out) {
  Lock();
  const StatePerContext* state = Find(device);
  // Copied under the lock so the caller never holds a pointer into the map. A null `out` makes
  // this a plain registration test.
  if (state != nullptr && out != nullptr) *out = *state;
  Unlock();
  return state != nullptr;
}

void TGLStateCache::SetFrameDelimiters(uint32_t flags) {
  Lock();
  frameDelimiters_ = flags != 0 ? flags : TSTREAM_FRAME_DELIMITER_DEFAULT;
  Unlock();
}

bool TGLStateCache::CheckFrameDelimiter(uint32_t flag) {
  Lock();
  // One shared bit is enough: with the default mask 0x1001, flag 0x0003 leaves 0x0001 and the
  // answer is true.
  const bool set = (frameDelimiters_ & flag) != 0;
  Unlock();
  return set;
}

uint32_t TGLStateCache::GetFrameDelimiters() { return ReadLocked(frameDelimiters_); }

void TGLStateCache::SetRenderString(const char* renderer) {
  if (renderer == nullptr) return;
  Lock();
  // Keeps at most 255 bytes. A 300-character name gives n = 255, and the memset then writes the
  // one remaining byte as the terminator; for shorter names it also clears what a longer earlier
  // name left behind.
  const size_t n = strnlen(renderer, sizeof(renderer_) - 1);
  memcpy(renderer_, renderer, n);
  memset(renderer_ + n, 0, sizeof(renderer_) - n);
  Unlock();
}

void TGLStateCache::GetRenderString(char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  Lock();
  // Truncates to fit: with size 8, "Corvane (TM)" gives n = 7 and the caller gets "Corvane" plus
  // the terminator.
  const size_t n = strnlen(renderer_, size - 1);
  memcpy(out, renderer_, n);
  out[n] = '\0';
  Unlock();
}

void TGLStateCache::GpuScopeAPISetMode(uint32_t mode) {
  Lock();
  if (!gpuScopeSupported_) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "Trying to use GpuScope when is not supported");
  } else {
    // Storing a mode does not mark the scope dirty, so a client sets the mode first and then
    // enables.
    gpuScopeMode_ = mode;
  }
  Unlock();
}

void TGLStateCache::GpuScopeAPIEnable(bool enable) {
  Lock();
  if (!gpuScopeSupported_) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "Trying to enable GpuScope when is not supported");
  } else {
    // Forces the next EnableGpuScope on a registered device to apply the request even when the
    // enable value is unchanged, so that a repeated enable can carry a new mode.
    gpuScopeDirty_ = true;
    gpuScopeEnabled_ = enable;
  }
  Unlock();
}

uint32_t TGLStateCache::GetGpuScopeMode() { return ReadLocked(gpuScopeMode_); }

bool TGLStateCache::IsGpuScopeEnabled() { return ReadLocked(gpuScopeEnabled_); }

void TGLStateCache::SetGpuScopeSupported(bool supported) { WriteLocked(&gpuScopeSupported_, supported); }

bool TGLStateCache::IsGpuScopeSupported() { return ReadLocked(gpuScopeSupported_); }

void TGLStateCache::SetDcvsControl(bool present) { WriteLocked(&dcvsControl_, present); }

bool TGLStateCache::HasDcvsControl() { return ReadLocked(dcvsControl_); }

void TGLStateCache::SetDeviceOps(const DeviceOps& ops) { WriteLocked(&ops_, ops); }

VkQueue TGLStateCache::GetDeviceQueue(VkDevice device) {
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, device);
  if (table == nullptr || table->GetDeviceQueue == nullptr) return VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  table->GetDeviceQueue(device, 0, 0, &queue);
  // Fetched below the loader: an object the application never fetched has no dispatch pointer yet.
  if (queue != VK_NULL_HANDLE && TglShimEntry::SetDeviceLoaderData(device, queue) != VK_SUCCESS) return VK_NULL_HANDLE;
  return queue;
}

void TGLStateCache::SetGpuScopeCounter(bool add, uint32_t group, uint32_t countable) {
  Lock();
  // The callback runs with the layer lock held.
  if (gpuScopeSupported_ && ops_.setGpuScopeCounter != nullptr) ops_.setGpuScopeCounter(add, group, countable);
  Unlock();
}

void TGLStateCache::EnableGpuScope(VkDevice device) {
  Lock();
  StatePerContext* state = Find(device);
  if (state != nullptr && gpuScopeSupported_ &&
      (gpuScopeDirty_ || state->gpuScopeApplied != gpuScopeEnabled_)) {
    gpuScopeDirty_ = false;
    // The monitor set's lock is taken inside, after the layer lock: the layer's lock order.
    // Counted before the set can be enabled, so that a submission never misses an enabled set.
    if (gpuScopeEnabled_ && !state->gpuScopeApplied) gpuScopeAppliedDevices_.fetch_add(1, std::memory_order_release);
    if (ops_.applyGpuScope != nullptr) ops_.applyGpuScope(device, gpuScopeEnabled_, gpuScopeMode_);
    if (!gpuScopeEnabled_ && state->gpuScopeApplied) gpuScopeAppliedDevices_.fetch_sub(1, std::memory_order_release);
    state->gpuScopeApplied = gpuScopeEnabled_;
  }
  Unlock();
}

void TGLStateCache::BeginCapture(VkDevice device) {
  // Without driver clock control the clock offset is not measured again either. With it, the
  // measurement follows the clock request.
  if (!dcvsControl_) return;
  if (ops_.queueClockControl != nullptr) ops_.queueClockControl(device, 0);
  if (ops_.synchronizeClocks != nullptr) ops_.synchronizeClocks(device);
}

void TGLStateCache::EndCapture(VkDevice device) {
  if (dcvsControl_ && ops_.queueClockControl != nullptr) ops_.queueClockControl(device, 1);
}

void TGLStateCache::NewFrame(VkDevice device) {
  if (TGLConnection::GetConnection() == nullptr) return;
  Lock();
  // Only devices created through the layer have a record; a present on any other handle is not ours.
  StatePerContext* state = Find(device);
  if (state != nullptr) {
    // Runs before the increment so that the end token carries the same number as its begin token:
    // a present that moves 4 to 5 sends begin 5, and the next present sends end 5 before counting
    // 6. The >= also admits a frame whose capture StopCaptureImmediate has already returned to
    // TGLConnected.
    if (connectionState_ >= TGLConnected && state->inFrameCapture) {
      connectionState_.store(TGLConnected, std::memory_order_release);
      state->inFrameCapture = false;
      SendFrameToken(TSTREAM_TGC_TXPROFILER_FRAME_END, state->frameNumber, device);
      EndCapture(device);
    }
    ++state->frameNumber;
    // While another device is capturing the state is not TGLConnected, so the request stays
    // pending for a later present.
    if (connectionState_ == TGLConnected && state->frameRequested) {
      SendFrameToken(TSTREAM_TGC_TXPROFILER_FRAME_BEGIN, state->frameNumber, device);
      connectionState_.store(TGLCapturing, std::memory_order_release);
      state->frameRequested = false;
      state->inFrameCapture = true;
      BeginCapture(device);
    }
    EnableGpuScope(device);
  }
  Unlock();
}

bool TGLStateCache::RequestFrameCapture(VkDevice device) {
  Lock();
  // Refused while a capture is running, without a client, or for an unregistered device.
  StatePerContext* state = connectionState_ == TGLConnected ? Find(device) : nullptr;
  if (state != nullptr) state->frameRequested = true;
  Unlock();
  return state != nullptr;
}

bool TGLStateCache::StartCaptureImmediate() {
  Lock();
  const bool start = connectionState_ == TGLConnected;
  if (start) {
    // The clocks are set before the state and the started token announce the capture. With no
    // registered devices the capture still starts.
    for (auto& entry : contexts_) BeginCapture(DeviceOf(entry.first));
    connectionState_.store(TGLCapturing, std::memory_order_release);
    SendSimpleToken(TSTREAM_VK_PROFILER_CAPTURE_STARTED, nullptr, 0);
  }
  Unlock();
  return start;
}

void TGLStateCache::StopCaptureImmediate() {
  Lock();
  // A stop without a running capture sends nothing and leaves the clocks alone.
  if (connectionState_ == TGLCapturing) {
    connectionState_.store(TGLConnected, std::memory_order_release);
    SendSimpleToken(TSTREAM_VK_PROFILER_CAPTURE_STOPPED, nullptr, 0);
    for (auto& entry : contexts_) EndCapture(DeviceOf(entry.first));
  }
  Unlock();
}

void TGLStateCache::RegisterContexts() {
  __android_log_print(ANDROID_LOG_DEBUG, kTag, "In %s", "RegisterContexts");
  if (TGLConnection::GetConnection() == nullptr) return;
  const uint32_t pid = static_cast<uint32_t>(DvxOsUtils::GetProcessID());

  TSTREAMProcessIdentityPayload identity{};
  const char* name = DvxOsUtils::GetProcessName();
  // The zeroed struct and the size - 1 limit keep the name terminated when it is cut; a null name
  // goes out empty.
  if (name != nullptr) strncpy(identity.processName, name, sizeof(identity.processName) - 1);
  identity.processId = pid;

  TSTREAMCapabilitiesPayload capabilities{};
  capabilities.size = sizeof(capabilities);
  capabilities.processId = pid;

  // One lock across the three kinds keeps the report contiguous. A failed send drops the client, so
  // the rest of the group is refused rather than written out of step.
  Lock();
  capabilities.flags = gpuScopeSupported_ ? TSTREAM_CAPABILITIES_GPU_SCOPE : TSTREAM_CAPABILITIES_BASIC;
  bool ok = SendSimpleToken(TSTREAM_TGC_INFO_PROCESS_IDENTITY, &identity, sizeof(identity));
  for (auto it = contexts_.begin(); ok && it != contexts_.end(); ++it) {
    TSTREAMVkDeviceInfoPayload info{};
    info.size = sizeof(info);
    info.device = it->first;
    memcpy(info.renderer, renderer_, sizeof(info.renderer));  // renderer_ is always NUL-terminated
    ok = SendSimpleToken(TSTREAM_VK_INFO_DEVICE, &info, sizeof(info));
  }
  // Sent last and only if everything before it was accepted, so it closes a complete report.
  if (ok) SendSimpleToken(TSTREAM_TGC_INFO_CAPABILITIES, &capabilities, sizeof(capabilities));
  Unlock();
}
