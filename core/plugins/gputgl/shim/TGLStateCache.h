// The layer's process-wide state: the TSTREAM link's connection state, the registered devices with
// their frame and GPU-scope state, the frame-delimiter mask, the GPU scope requested by the client, the
// renderer string and the driver capabilities found at start-up. Its event's recursive mutex is the
// layer lock: it guards all of this and serialises every write to the client socket.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "core/plugins/gputgl/shim/DvxEvent.h"
#include "core/plugins/gputgl/shim/TStream.h"

enum TGLConnectionState : int32_t {
  TGLNotListening = 0,  // no listen thread
  TGLListening = 1,     // listening, no client
  TGLConnected = 2,     // client connected, not capturing
  TGLCapturing = 3,     // client connected and capturing: API-call and state records are streamed
};

class TGLStateCache {
 public:
  struct StatePerContext {
    bool frameRequested = false;   // capture this device's next frame
    bool inFrameCapture = false;   // a frame capture of this device is running
    uint32_t frameNumber = 0;      // presents since the device was registered
    bool gpuScopeApplied = false;  // GPU-scope enable state last applied to the device's monitor set
  };

  // What the cache drives in the per-device machinery of the layer (driver clock control, timestamp
  // queries, GPU-scope monitor sets). A null entry is skipped. Called with the layer lock held.
  struct DeviceOps {
    // The driver's queue clock control on queue 0 of family 0: state 0 when a capture begins, 1 after.
    void (*queueClockControl)(VkDevice device, uint32_t state) = nullptr;
    // Re-measures the device's GPU-to-CPU clock offset; a device without timestamp queries is skipped.
    void (*synchronizeClocks)(VkDevice device) = nullptr;
    // Enables (in `mode`) or disables the device's GPU-scope monitor set.
    void (*applyGpuScope)(VkDevice device, bool enable, uint32_t mode) = nullptr;
    // Adds (add) or removes a (group, countable) pair on every device's monitor set.
    void (*setGpuScopeCounter)(bool add, uint32_t group, uint32_t countable) = nullptr;
  };

  static TGLStateCache* GetCache();

  DvxEvent* GetEvent() const { return event_; }
  void Lock() { event_->MutexLock(); }
  void Unlock() { event_->MutexUnlock(); }

  // Readable without the lock (the wrappers' streaming test, start-up waits).
  TGLConnectionState GetConnectionState() const { return connectionState_.load(std::memory_order_acquire); }

  // Listen thread.
  void OnConnectionThreadStart();
  void OnConnected();
  void OnDisconnected();
  void OnConnectionThreadEnd();

  // Devices created through the layer; only these ever get a record.
  void RegisterDevice(VkDevice device);
  void UnregisterDevice(VkDevice device);
  bool IsDeviceRegistered(VkDevice device);
  // A copy of the device's record; false when it has none.
  bool GetDeviceState(VkDevice device, StatePerContext* out);

  void SetFrameDelimiters(uint32_t flags);
  bool CheckFrameDelimiter(uint32_t flag);
  uint32_t GetFrameDelimiters();

  void SetRenderString(const char* renderer);
  // Copies the renderer string (NUL-terminated) into `out` of `size` bytes.
  void GetRenderString(char* out, size_t size);

  void GpuScopeAPISetMode(uint32_t mode);
  void GpuScopeAPIEnable(bool enable);
  uint32_t GetGpuScopeMode();
  bool IsGpuScopeEnabled();
  // Whether some registered device's monitor set was last told to enable; read without the lock, so a
  // submission can tell that it is not streamed before it takes any lock.
  bool AnyGpuScopeApplied() const { return gpuScopeAppliedDevices_.load(std::memory_order_acquire) != 0; }
  void SetGpuScopeSupported(bool supported);
  bool IsGpuScopeSupported();
  void SetDcvsControl(bool present);
  bool HasDcvsControl();

  // The client's GPU-scope counter token: only when the GPU scope is supported, on every device.
  void SetGpuScopeCounter(bool add, uint32_t group, uint32_t countable);
  // Applies the client's GPU-scope request to a registered device's monitor set.
  void EnableGpuScope(VkDevice device);
  // Frame boundary after every present of the device.
  void NewFrame(VkDevice device);
  bool RequestFrameCapture(VkDevice device);
  bool StartCaptureImmediate();
  void StopCaptureImmediate();
  // The client report: process identity, one device record per registered device in ascending
  // handle order, capabilities; contiguous on the wire.
  void RegisterContexts();

  void SetDeviceOps(const DeviceOps& ops);

  // Queue 0 of family 0, fetched through the device's dispatch table; null for an unknown device.
  static VkQueue GetDeviceQueue(VkDevice device);

 private:
  TGLStateCache();
  ~TGLStateCache() = delete;
  void SetConnectionState(TGLConnectionState state);
  template <typename T>
  T ReadLocked(const T& field) {
    Lock();
    const T value = field;
    Unlock();
    return value;
  }
  template <typename T>
  void WriteLocked(T* field, const T& value) {
    Lock();
    *field = value;
    Unlock();
  }
  StatePerContext* Find(VkDevice device);
  void BeginCapture(VkDevice device);
  void EndCapture(VkDevice device);

  using DeviceKey = uint64_t;  // VkDevice compared as an unsigned 64-bit value
  static DeviceKey KeyOf(VkDevice device);
  static VkDevice DeviceOf(DeviceKey key);

  DvxEvent* event_;
  std::atomic<TGLConnectionState> connectionState_{TGLNotListening};
  std::map<DeviceKey, StatePerContext> contexts_;
  uint32_t frameDelimiters_ = TSTREAM_FRAME_DELIMITER_DEFAULT;
  bool gpuScopeDirty_ = false;
  bool gpuScopeEnabled_ = false;
  bool gpuScopeSupported_ = false;
  uint32_t gpuScopeMode_ = 0;
  char renderer_[256];
  bool dcvsControl_ = false;
  DeviceOps ops_;
  std::atomic<uint32_t> gpuScopeAppliedDevices_{0};  // records with gpuScopeApplied set; written under the lock
};

// Holds the layer lock for a scope (a sender keeps a whole group of tokens together this way).
class TGLLayerLock {
 public:
  TGLLayerLock() { TGLStateCache::GetCache()->Lock(); }
  ~TGLLayerLock() { TGLStateCache::GetCache()->Unlock(); }
  TGLLayerLock(const TGLLayerLock&) = delete;
  TGLLayerLock& operator=(const TGLLayerLock&) = delete;
};
