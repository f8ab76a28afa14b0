// One device's GPU-scope monitor set: the driver counter monitors wrapped around its primary command
// buffers and queue submissions, read once the submission's fence has completed and sent to the
// TSTREAM client as GPU-scope report tokens.
//
// Callers: application threads (command-buffer and submit hooks), the listen thread (enable, disable,
// counter pairs), the fence-pool thread (collection). Every operation takes the set's recursive lock.
// Lock order: the layer lock may be held when calling in; the set's lock is never held while a token is
// sent or anything outside the set is called (the driver excepted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"

// What the monitor sets need from the rest of the layer, so that they can run against a recording
// sender in tests. Both may be null: tokens are then dropped and the mode reads 0.
struct TGLGpuScopeEnvironment {
  // The connection's five-argument send (header, part 1, its size, part 2, its size).
  bool (*sendToken)(const TSTREAMHeader* header, const void* part1, uint32_t size1, const void* part2,
                    uint32_t size2);
  // The GPU-scope mode last requested by the client (the state cache's gpuScopeMode).
  uint32_t (*gpuScopeMode)();
};

class TGLGpuScope {
 public:
  enum GpuScopeAPIState : uint32_t {
    kGpuScopeOff = 0,
    kGpuScopeEnabling = 1,
    kGpuScopeEnabled = 2,
    kGpuScopeDisabling = 3,
  };

  struct CommandBufferData {
    VkCommandPool pool = VK_NULL_HANDLE;
    TglGpuScopeMonitor monitor = nullptr;
    bool stale = false;      // destroy the monitor at the next opportunity
    bool forgotten = false;  // the application freed the buffer; drop the entry after the last read
  };

  static void SetEnvironment(const TGLGpuScopeEnvironment& environment);

  // The driver offers all nine GPU-scope functions.
  static bool IsGpuScopeSupported();
  // The device's set, made (off) on first use. Sets are deleted only by DestroyGpuScope, at device
  // destruction, which runs under the layer lock.
  static TGLGpuScope* GetGpuScope(VkDevice device);
  // The number of sets; with `out`, also the sets in ascending device order.
  static size_t GetAllGpuScopes(std::vector<TGLGpuScope*>* out);
  static void DestroyGpuScope(VkDevice device);

  // Counter configuration; changes only while off.
  void AddGroupCounterPair(uint32_t group, uint32_t countable);
  void RemoveGroupCounterPair(uint32_t group, uint32_t countable);
  size_t GetGroupCounterPairCount() const;

  void EnableGpuScopeApi(uint32_t mode);
  void DisableGpuScopeApi();
  // Ends a disable once no monitor is pending: tears the set down to off and announces the end.
  void FinishCollectingMonitors();
  GpuScopeAPIState GetState() const { return GpuScopeAPIState(state_.load(std::memory_order_acquire)); }
  VkDevice GetDevice() const { return device_; }

  // Command-buffer life cycle.
  void TrackPrimaryCommandBuffers(VkCommandPool pool, uint32_t count, const VkCommandBuffer* buffers);
  bool IsCmdBufferActive(VkCommandBuffer commandBuffer) const;
  bool IsCmdPoolActive(VkCommandPool pool) const;
  // Yield, holding no lock, until the buffer's (or any buffer of the pool's) monitor has been read. The
  // application's threads call these before they begin, reset or free a buffer or reset or destroy a
  // pool, so that the driver never loses a monitor it is still writing and the application's pool is
  // only ever touched by the application's own threads.
  void WaitWhileCmdBufferActive(VkCommandBuffer commandBuffer) const;
  void WaitWhileCmdPoolActive(VkCommandPool pool) const;
  void ForgetCommandBuffers(uint32_t count, const VkCommandBuffer* buffers);
  void ForgetCommandBuffersFromPool(VkCommandPool pool);
  void PostResetCommandBuffer(VkCommandBuffer commandBuffer);
  void PostResetCommandPool(VkCommandPool pool);

  // Monitors around recording.
  void PostBeginCommandBuffer(VkCommandBuffer commandBuffer);
  void PreEndCommandBuffer(VkCommandBuffer commandBuffer);

  // Monitors around submission, on the path with queue clock control. Pre marks every buffer of the
  // submission that has a monitor as in use until its fence's pool record has been read; a submission
  // without any gets a queue monitor, which Pre returns (else null). Only while enabled: once a
  // disable is pending, new submissions get no monitors, so that the set drains.
  TglGpuScopeMonitor PreVkQueueSubmit(VkQueue queue, VkFence fence, uint32_t count,
                                      const VkCommandBuffer* buffers);
  void PostVkQueueSubmit(VkQueue queue, VkFence fence, TglGpuScopeMonitor monitor);
  // The path without queue clock control begins no queue monitor: it only marks the buffers that
  // have monitors, as Pre does.
  void MarkSubmittedBuffers(uint32_t count, const VkCommandBuffer* buffers);
  // The submission's down-call failed: its fence will never signal, so undo what Pre (or the marking)
  // did. May send the finish token: never call it holding a fence pool's lock.
  void AbandonVkQueueSubmit(TglGpuScopeMonitor monitor, uint32_t count, const VkCommandBuffer* buffers);

  // Collection, on the fence-pool thread once the submission's fence has completed.
  void OnVkQueueCompleted(VkFence fence, uint32_t callIndex);
  void OnCommandBufferCompleted(VkCommandBuffer commandBuffer, uint32_t callIndex);

 private:
  explicit TGLGpuScope(VkDevice device);
  ~TGLGpuScope();
  TGLGpuScope(const TGLGpuScope&) = delete;
  TGLGpuScope& operator=(const TGLGpuScope&) = delete;

  // Data read from one monitor, owned by the caller until it has been reported.
  struct MonitorData {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ~MonitorData() { delete[] bytes; }
  };

  TglGpuScopeMonitor CreateMonitorLocked();
  void DestroyMonitorLocked(TglGpuScopeMonitor monitor);
  void RearmCmdMonitorLocked(VkCommandBuffer commandBuffer, TglGpuScopeMonitor monitor);
  void BeginCmdMonitorLocked(VkCommandBuffer commandBuffer);
  TglGpuScopeMonitor BeginQueueMonitorLocked(VkQueue queue);
  // Takes a queue monitor out of use; it goes back to the free set, or is destroyed.
  void ReleaseQueueMonitorLocked(TglGpuScopeMonitor monitor, bool reuse);
  enum class ReadResult { kNotReady, kRead, kDropped };
  // kRead: the data (possibly none) is in *out. kDropped: data was ready but could not be taken, so the
  // monitor still holds it and must not be reused.
  ReadResult ReadMonitorLocked(TglGpuScopeMonitor monitor, MonitorData* out);
  // True when a disable has just completed; the caller sends the finish token after unlocking.
  bool FinishCollectingLocked();
  bool CollectingLocked() const;
  bool HasMonitorLocked(VkCommandBuffer commandBuffer) const;
  // Marks the buffers that have monitors (while enabled); true when any has one.
  bool MarkMonitoredBuffersLocked(uint32_t count, const VkCommandBuffer* buffers);
  void UnmarkLocked(VkCommandBuffer commandBuffer);

  static void SendFinished();
  void SendReport(VkCommandBuffer commandBuffer, uint32_t callIndex, const MonitorData& data) const;

  mutable std::recursive_mutex lock_;
  std::set<TglGpuScopeMonitor> queueMonitorsInUse_;
  // Buffers submitted with a monitor, each with the number of its submissions not read yet.
  std::map<VkCommandBuffer, uint32_t> activeCmdBuffers_;
  std::set<TglGpuScopeMonitor> freeQueueMonitors_;
  std::vector<std::pair<uint32_t, uint32_t>> counterPairs_;  // (group, countable), duplicates allowed
  std::map<VkCommandBuffer, CommandBufferData> cmdBuffers_;
  std::map<VkFence, TglGpuScopeMonitor> queueMonitorsByFence_;
  const VkDevice device_;
  // Written under the lock; read without it by the submit path's streaming test.
  std::atomic<uint32_t> state_{kGpuScopeOff};
};
