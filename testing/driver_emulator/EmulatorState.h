// What the emulator knows of the application's Vulkan objects and of the monitors the layer above
// asked for. One process-wide mutex (StateLock) guards all of it; it is a leaf lock: nothing that runs
// under it calls up into another layer or waits for anyone but the GPU.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include "testing/driver_emulator/ChunkDump.h"

namespace lumagrid::emulator {

// Device-level functions the emulator calls in the next layer (or intercepts and passes down).
#define LUMAGRID_EMULATOR_DEVICE_FUNCTIONS(X) \
  X(DestroyDevice)                            \
  X(GetDeviceQueue)                           \
  X(GetDeviceQueue2)                          \
  X(CreateCommandPool)                        \
  X(DestroyCommandPool)                       \
  X(ResetCommandPool)                         \
  X(AllocateCommandBuffers)                   \
  X(FreeCommandBuffers)                       \
  X(BeginCommandBuffer)                       \
  X(EndCommandBuffer)                         \
  X(ResetCommandBuffer)                       \
  X(CreateRenderPass)                         \
  X(CreateRenderPass2)                        \
  X(DestroyRenderPass)                        \
  X(CmdBeginRenderPass)                       \
  X(CmdNextSubpass)                           \
  X(CmdEndRenderPass)                         \
  X(CmdBeginRenderPass2)                      \
  X(CmdNextSubpass2)                          \
  X(CmdEndRenderPass2)                        \
  X(CmdDrawIndirectCount)                     \
  X(CmdDrawIndexedIndirectCount)              \
  X(CmdDispatchBase)                          \
  X(CmdDraw)                                  \
  X(CmdDrawIndexed)                           \
  X(CmdDrawIndirect)                          \
  X(CmdDrawIndexedIndirect)                   \
  X(CmdClearAttachments)                      \
  X(CmdDispatch)                              \
  X(CmdDispatchIndirect)                      \
  X(CmdCopyBuffer)                            \
  X(CmdCopyImage)                             \
  X(CmdCopyBufferToImage)                     \
  X(CmdCopyImageToBuffer)                     \
  X(CmdBlitImage)                             \
  X(CmdResolveImage)                          \
  X(CmdClearColorImage)                       \
  X(CmdClearDepthStencilImage)                \
  X(CmdFillBuffer)                            \
  X(CmdUpdateBuffer)                          \
  X(CmdExecuteCommands)                       \
  X(QueueSubmit)                              \
  X(CreateQueryPool)                          \
  X(DestroyQueryPool)                         \
  X(CmdResetQueryPool)                        \
  X(CmdWriteTimestamp)                        \
  X(GetQueryPoolResults)                      \
  X(CreateFence)                              \
  X(DestroyFence)                             \
  X(ResetFences)                              \
  X(GetFenceStatus)                           \
  X(WaitForFences)                            \
  X(GetCalibratedTimestampsEXT)                \
  X(DeviceWaitIdle)

struct DeviceDispatch {
  PFN_vkGetDeviceProcAddr GetDeviceProcAddr = nullptr;
#define LUMAGRID_EMULATOR_MEMBER(name) PFN_vk##name name = nullptr;
  LUMAGRID_EMULATOR_DEVICE_FUNCTIONS(LUMAGRID_EMULATOR_MEMBER)
#undef LUMAGRID_EMULATOR_MEMBER
};

struct InstanceData {
  VkInstance instance = VK_NULL_HANDLE;
  PFN_vkGetInstanceProcAddr next = nullptr;
  PFN_vkDestroyInstance DestroyInstance = nullptr;
  PFN_vkCreateDevice CreateDevice = nullptr;
  PFN_vkGetPhysicalDeviceProperties GetPhysicalDeviceProperties = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties GetPhysicalDeviceQueueFamilyProperties = nullptr;
  PFN_vkEnumerateDeviceExtensionProperties EnumerateDeviceExtensionProperties = nullptr;
  PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT GetPhysicalDeviceCalibrateableTimeDomainsEXT = nullptr;
};

// What a render pass tells about the surfaces drawn with it.
struct RenderPassInfo {
  uint32_t colorTargets = 0;  // colour attachments of the first subpass
  uint32_t samples = 1;
  uint32_t colorBits = 0;     // of the first colour attachment
  uint32_t depthBits = 0;
  uint32_t stencilBits = 0;
  uint32_t subpassCount = 1;
  bool multiview = false;     // timestamps inside the pass would need one query per view: none are written
};

enum class EventKind : uint8_t { kRenderPassBegin, kNextSubpass, kRenderPassEnd, kDraw, kClear, kDispatch, kTransfer };

// One piece of work recorded into a command buffer; query is the timestamp written when it was done
// (-1: none could be written, the time is taken from the next one that was).
struct Event {
  EventKind kind;
  int32_t query = -1;
  uint32_t instanceCount = 1;
  uint32_t surface = 0;  // index into Recording::surfaces, for kRenderPassBegin
};

struct SurfaceRecord {
  uint32_t width = 0, height = 0;
  RenderPassInfo pass;
  uint64_t framebuffer = 0;
  uint64_t renderPass = 0;
};

struct DeviceData;

struct CounterPair {
  uint32_t group = 0;
  uint32_t countable = 0;
};

// One recording of one command buffer: the events, and the query pool that holds their timestamps.
// Shared by the command buffer (while it is current) and by the monitors whose submissions ran it.
struct Recording {
  DeviceData* device = nullptr;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkQueryPool pool = VK_NULL_HANDLE;  // null: the recording is not timed
  uint32_t queriesUsed = 0;
  int32_t startQuery = -1;  // written when recording began
  std::vector<Event> events;
  std::vector<SurfaceRecord> surfaces;
  ~Recording();
};

// A timestamp written on a queue by a small command buffer of the emulator's own, submitted just before
// or just after an application's buffer that carries no timestamps of its own (one recorded for
// simultaneous use, whose runs may overlap). The buffer resets its one query and writes it once the
// work before it on the queue is done; it is recorded once and reused when its submission completed.
struct Stamp {
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkQueryPool pool = VK_NULL_HANDLE;
  uint32_t query = 0;
  uint32_t family = 0;  // queue family of the command pool it came from
};

// One vkQueueSubmit that a monitor watches, and the fence that tells the emulator it has completed.
struct Submission {
  DeviceData* device = nullptr;
  VkFence appFence = VK_NULL_HANDLE;  // the fence the caller passed
  VkFence ownFence = VK_NULL_HANDLE;  // the emulator's, signalled after the caller's batch
  bool complete = false;
  uint32_t mode = 0;                  // GPU-scope configuration in force at submission
  uint64_t submittedMicros = 0;       // time of day just before the down-call
  std::vector<CounterPair> counters;
  std::vector<Stamp> stamps;          // two per timed window: before and after the run
  ~Submission();
};

struct Pending {
  std::shared_ptr<Recording> recording;  // null for a submission without command buffers
  std::shared_ptr<Submission> submission;
  int32_t window = -1;  // stamps 2 * window and 2 * window + 1 of the submission bracket the run; -1: none
};

enum class MonitorBinding { kNone, kCommandBuffer, kQueue };

struct Monitor {
  uint64_t handle = 0;
  DeviceData* device = nullptr;
  MonitorBinding binding = MonitorBinding::kNone;
  VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  bool open = false;              // begun and not ended
  uint64_t openedInRecording = 0; // command-buffer generation at the begin (0: begun outside a recording)
  bool awaitingData = false;      // queue monitors: ended and its data not made yet
  std::vector<Pending> pending;   // command buffer: its runs not read yet; queue: every submission while open
  bool ready = false;
  std::vector<uint8_t> data;
  ChunkFacts facts;  // of the ready data
};

struct CommandBufferData {
  DeviceData* device = nullptr;
  VkCommandPool pool = VK_NULL_HANDLE;
  bool primary = true;
  bool recording = false;
  uint64_t generation = 0;  // grows at every begin and reset
  std::shared_ptr<Recording> current;
  uint64_t monitor = 0;     // the command-buffer monitor bound to it
  // While recording inside a render pass:
  bool inRenderPass = false;
  bool subpassTimed = false;  // timestamps may be written in the current subpass
  RenderPassInfo pass;
};

struct QueueData {
  DeviceData* device = nullptr;
  uint32_t family = 0;
  std::vector<uint64_t> openMonitors;  // queue monitors begun on it and not ended
  VkFence lastFence = VK_NULL_HANDLE;  // of the last submission while a queue monitor was open
  bool submittedWhileOpen = false;
  uint32_t clockState = 1;             // queue clock control: 0 held for a capture, 1 normal
};

struct GpuScopeConfig {
  bool configured = false;
  uint32_t mode = 0;
  std::vector<CounterPair> counters;
};

// The emulator's stamps of one queue family: the command pool they are allocated from, and those free.
struct StampFamily {
  VkCommandPool pool = VK_NULL_HANDLE;
  std::vector<Stamp> free;
  bool failed = false;  // making stamps failed once; the family's untimed runs stay untimed
};

// An emulator fence dropped before it signalled, and the stamps that ran in its submission.
struct RetiringFence {
  VkFence fence = VK_NULL_HANDLE;
  std::vector<Stamp> stamps;
};

struct DeviceData {
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
  InstanceData* instance = nullptr;
  DeviceDispatch vk;
  bool alive = true;
  double timestampPeriod = 1.0;                 // ns per tick
  std::vector<uint32_t> familyTimestampBits;    // per queue family
  bool calibrated = false;                      // VK_EXT_calibrated_timestamps with the monotonic clock
  std::vector<VkQueryPool> freePools;
  std::vector<VkQueryPool> allPools;
  std::vector<VkFence> freeFences;
  std::vector<RetiringFence> retiringFences;    // come back once they have signalled
  std::vector<VkFence> allFences;
  std::unordered_map<uint64_t, RenderPassInfo> renderPasses;
  std::unordered_map<uint64_t, uint32_t> poolFamilies;  // command pool -> queue family
  PFN_vkSetDeviceLoaderData setLoaderData = nullptr;    // for the emulator's own command buffers
  std::map<uint32_t, StampFamily> stampFamilies;
  std::vector<VkQueryPool> stampPools;
  GpuScopeConfig config;
};

inline constexpr uint32_t kQueriesPerRecording = 1024;

// Everything below is guarded by StateLock().
std::mutex& StateLock();
struct State {
  std::map<VkInstance, InstanceData*> instances;
  std::map<void*, InstanceData*> instancesByKey;  // dispatch key of instances and physical devices
  std::map<VkDevice, DeviceData*> devices;
  std::map<VkQueue, QueueData> queues;
  std::map<VkCommandBuffer, CommandBufferData> commandBuffers;
  std::map<uint64_t, std::unique_ptr<Monitor>> monitors;
  std::map<uint64_t, VkDevice> destroyedMonitors;  // handles never come back, so a late use is named
  std::vector<std::unique_ptr<DeviceData>> retiredDevices;  // kept: late pointers must not dangle
  uint64_t nextMonitor = 0x4d0000;
};
State& GetState();

inline void* DispatchKey(const void* handle) { return *static_cast<void* const*>(handle); }

// Query pool and fence pools of a device (StateLock held).
VkQueryPool AcquireQueryPool(DeviceData& device);
VkFence AcquireFence(DeviceData& device);
// A fence and the stamps of its submission go back to the free lists once the fence has signalled.
void ReleaseFence(DeviceData& device, VkFence fence, bool signalled, std::vector<Stamp> stamps = {});

}  // namespace lumagrid::emulator
