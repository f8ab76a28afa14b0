/*
 * Intercepts device-level Vulkan calls, forwards them to the next layer and keeps a record of the
 * work with its timestamps. BeginCommandBuffer starts a Recording; the draw, dispatch, transfer
 * and render-pass hooks append Events to it; QueueSubmit ties the recordings to the monitors that
 * cover them and adds a fence that tells when the results are there. The state is shared under
 * StateLock, which is not recursive, so a hook looks up its device, lets the lock go, and Note,
 * BeginPass, NextSubpass or EndPass take it again. DeviceCommand is the way in: it maps a Vulkan
 * name to its hook.
 */
#include "testing/driver_emulator/Recorder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "testing/driver_emulator/EmulatorLog.h"
#include "testing/driver_emulator/EmulatorState.h"
#include "testing/driver_emulator/QueueStamps.h"

namespace lumagrid::emulator {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Bits per pixel of one attachment format: either color is set, or depth and stencil are.
struct FormatBits {
  uint32_t color, depth, stencil;
};

// Padding is not counted: X8_D24 gives 24 depth bits. A combined format fills two fields, so
// D32_SFLOAT_S8_UINT gives 32 and 8. A colour format of another width than 32 bits needs a case
// here, because the default answers 32.
FormatBits BitsOf(VkFormat format) {
  switch (format) {
    case VK_FORMAT_UNDEFINED: return {0, 0, 0};
    case VK_FORMAT_D16_UNORM: return {0, 16, 0};
    case VK_FORMAT_X8_D24_UNORM_PACK32: return {0, 24, 0};
    case VK_FORMAT_D32_SFLOAT: return {0, 32, 0};
    case VK_FORMAT_S8_UINT: return {0, 0, 8};
    case VK_FORMAT_D16_UNORM_S8_UINT: return {0, 16, 8};
    case VK_FORMAT_D24_UNORM_S8_UINT: return {0, 24, 8};
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return {0, 32, 8};
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_SNORM: case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8_SRGB: return {8, 0, 0};
    case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_R16_UNORM:
    case VK_FORMAT_R16_UINT: case VK_FORMAT_R5G6B5_UNORM_PACK16: case VK_FORMAT_B5G6R5_UNORM_PACK16:
      return {16, 0, 0};
    case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R16G16B16A16_UNORM: case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32G32_SFLOAT: case VK_FORMAT_R32G32_UINT: return {64, 0, 0};
    case VK_FORMAT_R32G32B32A32_SFLOAT: case VK_FORMAT_R32G32B32A32_UINT: return {128, 0, 0};
    default: return {32, 0, 0};  // the 32-bit colour formats, and anything unusual
  }
}

// Nearest power-of-two sample count as the driver's MSAA code: 0 for one sample, 1 for two, ...
uint32_t SamplesOf(VkSampleCountFlagBits samples) {
  // Each shift halves s and doubles n, so the result is the sample count itself: 4 goes through 2
  // to 1 in two steps and returns 4, and an input of 0 or 1 returns 1.
  uint32_t n = 1;
  for (uint32_t s = samples; s > 1; s >>= 1) n <<= 1;
  return n;
}

// Serves both generations of render-pass structures, whose fields used here have the same names.
// Only the first subpass is examined; the surface is described by what that one draws to, and
// later subpasses add nothing but their number.
template <typename Attachment, typename Subpass>
RenderPassInfo Describe(const Attachment* attachments, uint32_t attachmentCount, const Subpass* subpasses,
                        uint32_t subpassCount) {
  RenderPassInfo info;
  info.subpassCount = subpassCount ? subpassCount : 1;
  // Without a subpass to look at, the defaults stand: no colour targets, one sample, no depth or
  // stencil.
  if (!subpasses || subpassCount == 0) return info;
  const Subpass& first = subpasses[0];
  // Gives null for a slot marked unused and for an index past the attachment array, so callers
  // skip both the same way.
  auto attachmentAt = [&](uint32_t index) -> const Attachment* {
    return (index != VK_ATTACHMENT_UNUSED && index < attachmentCount) ? &attachments[index] : nullptr;
  };
  for (uint32_t i = 0; i < first.colorAttachmentCount && first.pColorAttachments; ++i) {
    const Attachment* a = attachmentAt(first.pColorAttachments[i].attachment);
    if (!a) continue;
    // Only slots with a real attachment count, and the first of them decides format and samples.
    // With slots {unused, 2, 3} the pass has two colour targets and takes its colour bits from
    // attachment 2.
    if (info.colorTargets++ == 0) {
      info.colorBits = BitsOf(a->format).color;
      info.samples = SamplesOf(a->samples);
    }
  }
  if (first.pDepthStencilAttachment) {
    if (const Attachment* a = attachmentAt(first.pDepthStencilAttachment->attachment)) {
      FormatBits bits = BitsOf(a->format);
      info.depthBits = bits.depth;
      info.stencilBits = bits.stencil;
      // The colour attachment's sample count wins; depth supplies it only for a pass without
      // colour, such as a shadow map.
      if (info.colorTargets == 0) info.samples = SamplesOf(a->samples);
    }
  }
  return info;
}

// Takes and drops StateLock itself, so it must not be called with the lock held. The pointer stays
// usable afterwards because DestroyDevice moves the DeviceData to retiredDevices instead of
// deleting it.
DeviceData* DeviceOf(VkDevice device) {
  Lock lock(StateLock());
  auto it = GetState().devices.find(device);
  if (it == GetState().devices.end()) {
    EmuLog(kLogError, "device %p was never created through the emulator", static_cast<void*>(device));
    std::abort();
  }
  return it->second;
}

// The device of a command buffer the emulator saw allocated. Command buffers it never saw (none, on a
// correct loader) would have no table to call down with; they are a loader fault, so abort loudly.
DeviceData& DeviceOfCommandBuffer(VkCommandBuffer cb) {
  // The lock covers just the lookup. The command hooks make their down-call with it released, and
  // take it a second time for the bookkeeping.
  Lock lock(StateLock());
  auto it = GetState().commandBuffers.find(cb);
  if (it == GetState().commandBuffers.end()) {
    EmuLog(kLogError, "command buffer %p was never allocated through the emulator", static_cast<void*>(cb));
    std::abort();
  }
  return *it->second.device;
}

// The entry to record into, or null when the buffer is unknown or not between begin and end;
// callers then leave the command unrecorded. StateLock must be held, and for as long as the
// pointer is used.
CommandBufferData* Recordable(VkCommandBuffer cb) {
  auto it = GetState().commandBuffers.find(cb);
  if (it == GetState().commandBuffers.end() || !it->second.recording || !it->second.current) return nullptr;
  return &it->second;
}

// Appends a timestamp command to the buffer and returns its query index, or -1 when the recording
// has no pool or its 1024 queries are used up. Queries are handed out in recording order and not
// reused within a recording, so a later event has a higher index. The caller has made sure that a
// timestamp is allowed at this point; the function only checks for room.
int32_t WriteTimestamp(VkCommandBuffer cb, CommandBufferData& data) {
  Recording& rec = *data.current;
  if (rec.pool == VK_NULL_HANDLE || rec.queriesUsed >= kQueriesPerRecording) return -1;
  uint32_t query = rec.queriesUsed++;
  data.device->vk.CmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, rec.pool, query);
  return static_cast<int32_t>(query);
}

// A draw or clear inside a render pass, or a dispatch or transfer outside one, after its down-call.
void Note(VkCommandBuffer cb, EventKind kind, uint32_t instanceCount = 1) {
  Lock lock(StateLock());
  CommandBufferData* data = Recordable(cb);
  if (!data) return;
  // These two kinds belong inside a render pass, dispatches and transfers outside. An event whose
  // kind disagrees with the tracked state is dropped, so that the event list stays well nested.
  bool inside = kind == EventKind::kDraw || kind == EventKind::kClear;
  if (inside != data->inRenderPass) return;  // e.g. draws of a render pass begun some other way
  Event e{kind};
  e.instanceCount = instanceCount;
  // Inside a pass a timestamp needs an inline subpass without multiview. Otherwise the event keeps
  // -1 and its time is taken from the next event that has a query.
  if (!inside || data->subpassTimed) e.query = WriteTimestamp(cb, *data);
  data->current->events.push_back(e);
}

// A command buffer's recording is discarded (reset, re-begun or freed): a monitor begun on it is no
// longer open on anything.
void Discard(CommandBufferData& data) {
  // The generation changes with each discard, so a monitor that remembered the old number no
  // longer matches the buffer's current recording in EndCommandBuffer.
  data.generation++;
  data.recording = false;
  data.inRenderPass = false;
  // This lets go of the buffer's share only. A monitor with an unread run holds its own through
  // Pending, so the query pool is not reused before that run is read or dropped; without such a
  // holder the pool goes back to the free list here.
  data.current.reset();
  // The monitor stays bound and keeps its unread runs; only its open state ends.
  if (data.monitor) {
    auto it = GetState().monitors.find(data.monitor);
    if (it != GetState().monitors.end() && it->second->binding == MonitorBinding::kCommandBuffer) {
      it->second->open = false;
    }
  }
}

// Discards before erasing, so that a monitor open on the buffer is closed while the entry that
// names it still exists. An unknown buffer is ignored. StateLock must be held.
void Forget(VkCommandBuffer cb) {
  auto& state = GetState();
  auto it = state.commandBuffers.find(cb);
  if (it == state.commandBuffers.end()) return;
  Discard(it->second);
  state.commandBuffers.erase(it);
}

// Device life cycle.

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* pAllocator) {
  DeviceData* data = nullptr;
  {
    Lock lock(StateLock());
    auto& state = GetState();
    auto it = state.devices.find(device);
    // A handle that is not in the map, null for one, ends here without a down-call.
    if (it == state.devices.end()) return;
    data = it->second;
    // With the device idle the fences of finished submissions have signalled and nothing uses the
    // pools any more, so the releases and destructions below may go ahead.
    data->vk.DeviceWaitIdle(device);
    for (auto m = state.monitors.begin(); m != state.monitors.end();) {
      if (m->second->device != data) {
        ++m;
        continue;
      }
      // Reported and then cleaned up: erasing the monitor drops its pending runs, which return
      // their fences, stamps and query pools to the device while it is still alive.
      Violation("monitor %#llx is still alive when its device %p is destroyed",
                static_cast<unsigned long long>(m->first), static_cast<void*>(device));
      state.destroyedMonitors[m->first] = device;
      m = state.monitors.erase(m);
    }
    for (auto q = state.queues.begin(); q != state.queues.end();) {
      q = q->second.device == data ? state.queues.erase(q) : std::next(q);
    }
    for (auto c = state.commandBuffers.begin(); c != state.commandBuffers.end();) {
      if (c->second.device == data) {
        // The buffer's query pool moves to freePools here and is destroyed just below, since
        // allPools lists it too.
        Discard(c->second);
        c = state.commandBuffers.erase(c);
      } else {
        ++c;
      }
    }
    for (VkQueryPool pool : data->allPools) data->vk.DestroyQueryPool(device, pool, nullptr);
    for (VkFence fence : data->allFences) data->vk.DestroyFence(device, fence, nullptr);
    DestroyStamps(*data);
    // From here on the destructors of Recording and Submission leave the device alone. It is set
    // after the buffers and monitors were cleared and before the lock is let go, so a recording or
    // submission dropped later does not touch destroyed handles.
    data->alive = false;
    state.devices.erase(it);
    // Takes over ownership of the raw pointer that the devices map held, so the use of data after
    // this block is still valid.
    state.retiredDevices.emplace_back(data);
  }
  data->vk.DestroyDevice(device, pAllocator);
}

// Remembers which device and family a queue belongs to, which QueueSubmit needs. Fetching the same
// queue again only rewrites these two fields, so its open monitors and clock state survive. A null
// queue is not entered.
void NoteQueue(VkDevice device, uint32_t family, VkQueue queue) {
  Lock lock(StateLock());
  auto it = GetState().devices.find(device);
  if (it == GetState().devices.end() || !queue) return;
  QueueData& q = GetState().queues[queue];
  q.device = it->second;
  q.family = family;
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue(VkDevice device, uint32_t family, uint32_t index, VkQueue* pQueue) {
  DeviceData* data = DeviceOf(device);
  data->vk.GetDeviceQueue(device, family, index, pQueue);
  NoteQueue(device, family, *pQueue);
}

VKAPI_ATTR void VKAPI_CALL GetDeviceQueue2(VkDevice device, const VkDeviceQueueInfo2* pInfo, VkQueue* pQueue) {
  DeviceData* data = DeviceOf(device);
  data->vk.GetDeviceQueue2(device, pInfo, pQueue);
  NoteQueue(device, pInfo->queueFamilyIndex, *pQueue);
}

// Pools and command buffers.

VKAPI_ATTR VkResult VKAPI_CALL CreateCommandPool(VkDevice device, const VkCommandPoolCreateInfo* pInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkCommandPool* pPool) {
  DeviceData* data = DeviceOf(device);
  VkResult result = data->vk.CreateCommandPool(device, pInfo, pAllocator, pPool);
  if (result == VK_SUCCESS) {
    Lock lock(StateLock());
    // BeginCommandBuffer looks the family up here to learn whether timestamps work on the queues
    // this pool's buffers may go to.
    data->poolFamilies[reinterpret_cast<uint64_t>(*pPool)] = pInfo->queueFamilyIndex;
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyCommandPool(VkDevice device, VkCommandPool pool,
                                              const VkAllocationCallbacks* pAllocator) {
  DeviceData* data = DeviceOf(device);
  data->vk.DestroyCommandPool(device, pool, pAllocator);
  if (pool == VK_NULL_HANDLE) return;
  Lock lock(StateLock());
  auto& cbs = GetState().commandBuffers;
  // Destroying a pool frees its buffers without a call for each, so their entries have to be found
  // and dropped here.
  for (auto it = cbs.begin(); it != cbs.end();) {
    if (it->second.pool == pool && it->second.device == data) {
      Discard(it->second);
      it = cbs.erase(it);
    } else {
      ++it;
    }
  }
  data->poolFamilies.erase(reinterpret_cast<uint64_t>(pool));
}

VKAPI_ATTR VkResult VKAPI_CALL ResetCommandPool(VkDevice device, VkCommandPool pool, VkCommandPoolResetFlags flags) {
  DeviceData* data = DeviceOf(device);
  VkResult result = data->vk.ResetCommandPool(device, pool, flags);
  Lock lock(StateLock());
  for (auto& [cb, cbd] : GetState().commandBuffers) {
    // A pool reset puts each of its buffers back to the initial state, so each loses its recording
    // just as in ResetCommandBuffer. The entries remain, because the handles stay allocated.
    if (cbd.pool == pool && cbd.device == data) Discard(cbd);
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(VkDevice device, const VkCommandBufferAllocateInfo* pInfo,
                                                      VkCommandBuffer* pCommandBuffers) {
  DeviceData* data = DeviceOf(device);
  VkResult result = data->vk.AllocateCommandBuffers(device, pInfo, pCommandBuffers);
  if (result != VK_SUCCESS) return result;
  Lock lock(StateLock());
  for (uint32_t i = 0; i < pInfo->commandBufferCount; ++i) {
    CommandBufferData& cbd = GetState().commandBuffers[pCommandBuffers[i]];
    // The driver may hand out a handle value it used before, so an entry left under it starts over
    // with no recording and no monitor.
    cbd = CommandBufferData{};
    cbd.device = data;
    cbd.pool = pInfo->commandPool;
    cbd.primary = pInfo->level == VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  }
  return result;
}

VKAPI_ATTR void VKAPI_CALL FreeCommandBuffers(VkDevice device, VkCommandPool pool, uint32_t count,
                                              const VkCommandBuffer* pCommandBuffers) {
  DeviceData* data = DeviceOf(device);
  data->vk.FreeCommandBuffers(device, pool, count, pCommandBuffers);
  Lock lock(StateLock());
  for (uint32_t i = 0; i < count; ++i) {
    // Vulkan allows null entries in this array.
    if (pCommandBuffers[i]) Forget(pCommandBuffers[i]);
  }
}

// The recording starts only after the driver accepted the begin, because the timestamp commands
// below are recorded into the buffer and need it in the recording state.
VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer cb, const VkCommandBufferBeginInfo* pInfo) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  VkResult result = device.vk.BeginCommandBuffer(cb, pInfo);
  if (result != VK_SUCCESS) return result;
  Lock lock(StateLock());
  // Looked up again, since the lock was released for the down-call.
  auto it = GetState().commandBuffers.find(cb);
  if (it == GetState().commandBuffers.end()) return result;
  CommandBufferData& data = it->second;
  // A begin may implicitly reset the buffer. Dropping the old recording before a pool is acquired
  // also lets its query pool be reused at once, unless a monitor still holds that recording.
  Discard(data);
  data.recording = true;
  data.current = std::make_shared<Recording>();
  data.current->device = &device;
  data.current->commandBuffer = cb;
  if (!data.primary) {
    // A secondary buffer is not timed; its work is counted where a primary executes it.
    data.inRenderPass = (pInfo->flags & VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT) != 0;
    return result;
  }
  auto family = device.poolFamilies.find(reinterpret_cast<uint64_t>(data.pool));
  // A family with zero valid timestamp bits does not support timestamps, so its buffers get no
  // query pool.
  bool timestamps = family != device.poolFamilies.end() && family->second < device.familyTimestampBits.size() &&
                    device.familyTimestampBits[family->second] > 0;
  // A buffer that may run several times at once would race on one set of queries: its runs are timed
  // from outside, by the stamps submitted around each of them.
  bool simultaneous = (pInfo->flags & VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT) != 0;
  if (timestamps && !simultaneous) {
    Recording& rec = *data.current;
    // When no pool can be had the recording still collects events, and QueueSubmit may time it
    // with stamps like a buffer for simultaneous use.
    rec.pool = AcquireQueryPool(device);
    if (rec.pool != VK_NULL_HANDLE) {
      // A pool from the free list still holds the values of an earlier recording, and a query must
      // be reset before it is written. The reset is part of the buffer, so it happens again on
      // each submission, and it stands at the very start because it is not allowed inside a render
      // pass.
      device.vk.CmdResetQueryPool(cb, rec.pool, 0, kQueriesPerRecording);
      // Takes query 0, which leaves 1023 for the events that follow.
      rec.startQuery = WriteTimestamp(cb, data);
    }
  }
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL EndCommandBuffer(VkCommandBuffer cb) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  {
    Lock lock(StateLock());
    auto it = GetState().commandBuffers.find(cb);
    if (it != GetState().commandBuffers.end()) {
      CommandBufferData& data = it->second;
      // The end iterator stands for both no monitor bound and a monitor that is gone, so one test
      // below covers the two.
      auto m = data.monitor ? GetState().monitors.find(data.monitor) : GetState().monitors.end();
      // The generation has to match as well: a monitor begun outside this recording, or in an
      // earlier one, may be open without breaking the rule.
      if (m != GetState().monitors.end() && m->second->open && m->second->commandBuffer == cb &&
          m->second->openedInRecording == data.generation) {
        Violation("command buffer %p ends its recording while monitor %#llx begun on it is not ended",
                  static_cast<void*>(cb), static_cast<unsigned long long>(data.monitor));
      }
      // Only the flag is cleared. The Recording stays current, since QueueSubmit picks it up from
      // here for each submission until the buffer is discarded.
      data.recording = false;
    }
  }
  return device.vk.EndCommandBuffer(cb);
}

VKAPI_ATTR VkResult VKAPI_CALL ResetCommandBuffer(VkCommandBuffer cb, VkCommandBufferResetFlags flags) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  VkResult result = device.vk.ResetCommandBuffer(cb, flags);
  Lock lock(StateLock());
  auto it = GetState().commandBuffers.find(cb);
  if (it != GetState().commandBuffers.end()) Discard(it->second);
  return result;
}

// Render passes.

VKAPI_ATTR VkResult VKAPI_CALL CreateRenderPass(VkDevice device, const VkRenderPassCreateInfo* pInfo,
                                                const VkAllocationCallbacks* pAllocator, VkRenderPass* pPass) {
  DeviceData* data = DeviceOf(device);
  VkResult result = data->vk.CreateRenderPass(device, pInfo, pAllocator, pPass);
  if (result != VK_SUCCESS) return result;
  RenderPassInfo info = Describe(pInfo->pAttachments, pInfo->attachmentCount, pInfo->pSubpasses, pInfo->subpassCount);
  for (auto* p = static_cast<const VkBaseInStructure*>(pInfo->pNext); p; p = p->pNext) {
    if (p->sType != VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO) continue;
    auto* mv = reinterpret_cast<const VkRenderPassMultiviewCreateInfo*>(p);
    // One subpass with a view mask marks the whole pass, so masks {0, 3} turn off timestamps in
    // both subpasses. The test also holds up when the chained structure has no view masks.
    for (uint32_t i = 0; i < mv->subpassCount && mv->pViewMasks; ++i) info.multiview |= mv->pViewMasks[i] != 0;
  }
  Lock lock(StateLock());
  data->renderPasses[reinterpret_cast<uint64_t>(*pPass)] = info;
  return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateRenderPass2(VkDevice device, const VkRenderPassCreateInfo2* pInfo,
                                                 const VkAllocationCallbacks* pAllocator, VkRenderPass* pPass) {
  DeviceData* data = DeviceOf(device);
  VkResult result = data->vk.CreateRenderPass2(device, pInfo, pAllocator, pPass);
  if (result != VK_SUCCESS) return result;
  RenderPassInfo info = Describe(pInfo->pAttachments, pInfo->attachmentCount, pInfo->pSubpasses, pInfo->subpassCount);
  for (uint32_t i = 0; i < pInfo->subpassCount && pInfo->pSubpasses; ++i) {
    // Here the view mask is part of each subpass description, so no extension chain has to be
    // walked.
    info.multiview |= pInfo->pSubpasses[i].viewMask != 0;
  }
  Lock lock(StateLock());
  data->renderPasses[reinterpret_cast<uint64_t>(*pPass)] = info;
  return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyRenderPass(VkDevice device, VkRenderPass pass, const VkAllocationCallbacks* pAllocator) {
  DeviceData* data = DeviceOf(device);
  data->vk.DestroyRenderPass(device, pass, pAllocator);
  Lock lock(StateLock());
  // Recordings made with the pass are not affected, because BeginPass copied its description into
  // their surfaces.
  data->renderPasses.erase(reinterpret_cast<uint64_t>(pass));
}

// Before the down-call: the timestamp of a pass's start is written while still outside it.
void BeginPass(VkCommandBuffer cb, DeviceData& device, const VkRenderPassBeginInfo* pInfo, VkSubpassContents contents) {
  Lock lock(StateLock());
  CommandBufferData* data = Recordable(cb);
  // Passes are recorded for primary buffers only; a secondary can merely continue the pass of the
  // primary that executes it.
  if (!data || !data->primary) return;
  Recording& rec = *data->current;
  auto pass = device.renderPasses.find(reinterpret_cast<uint64_t>(pInfo->renderPass));
  SurfaceRecord surface;
  surface.width = pInfo->renderArea.extent.width;
  surface.height = pInfo->renderArea.extent.height;
  // A render pass that is not in the table leaves the default description, but the begin is still
  // recorded, so that its draws have a pass to belong to.
  if (pass != device.renderPasses.end()) surface.pass = pass->second;
  surface.framebuffer = reinterpret_cast<uint64_t>(pInfo->framebuffer);
  surface.renderPass = reinterpret_cast<uint64_t>(pInfo->renderPass);
  Event e{EventKind::kRenderPassBegin};
  // The index is read before the surface is added: the first pass of a recording gets 0, the
  // second gets 1.
  e.surface = static_cast<uint32_t>(rec.surfaces.size());
  // Allowed even for multiview and secondary contents, because the down-call that enters the pass
  // has not been made yet.
  e.query = WriteTimestamp(cb, *data);
  rec.surfaces.push_back(surface);
  rec.events.push_back(e);
  data->inRenderPass = true;
  data->pass = surface.pass;
  // With secondary contents only vkCmdExecuteCommands may be recorded in the subpass, so a
  // timestamp command there would be invalid.
  data->subpassTimed = contents == VK_SUBPASS_CONTENTS_INLINE && !surface.pass.multiview;
}

// Before the down-call: the end of the subpass before, still inside it.
void NextSubpass(VkCommandBuffer cb, VkSubpassContents contents) {
  Lock lock(StateLock());
  CommandBufferData* data = Recordable(cb);
  if (!data || !data->inRenderPass) return;
  Event e{EventKind::kNextSubpass};
  // Judged by the subpass that is ending, which is why the flag is renewed for the coming one only
  // after this. The timestamp closes the last draws of the old subpass.
  if (data->subpassTimed) e.query = WriteTimestamp(cb, *data);
  data->current->events.push_back(e);
  data->subpassTimed = contents == VK_SUBPASS_CONTENTS_INLINE && !data->pass.multiview;
}

// After the down-call, outside the pass again.
void EndPass(VkCommandBuffer cb) {
  Lock lock(StateLock());
  CommandBufferData* data = Recordable(cb);
  if (!data || !data->inRenderPass) return;
  Event e{EventKind::kRenderPassEnd};
  // Written whatever the contents or views were, so it also supplies the time for draws in the
  // pass that carry no query of their own.
  e.query = WriteTimestamp(cb, *data);
  data->current->events.push_back(e);
  data->inRenderPass = false;
}

VKAPI_ATTR void VKAPI_CALL CmdBeginRenderPass(VkCommandBuffer cb, const VkRenderPassBeginInfo* pInfo,
                                              VkSubpassContents contents) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  // This order matters: a timestamp recorded after the down-call would be inside the pass.
  BeginPass(cb, device, pInfo, contents);
  device.vk.CmdBeginRenderPass(cb, pInfo, contents);
}

VKAPI_ATTR void VKAPI_CALL CmdBeginRenderPass2(VkCommandBuffer cb, const VkRenderPassBeginInfo* pInfo,
                                               const VkSubpassBeginInfo* pSubpass) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  BeginPass(cb, device, pInfo, pSubpass->contents);
  device.vk.CmdBeginRenderPass2(cb, pInfo, pSubpass);
}

VKAPI_ATTR void VKAPI_CALL CmdNextSubpass(VkCommandBuffer cb, VkSubpassContents contents) {
  // Must come before the down-call, or the timestamp would land in the new subpass under the old
  // subpass's rules.
  NextSubpass(cb, contents);
  DeviceOfCommandBuffer(cb).vk.CmdNextSubpass(cb, contents);
}

VKAPI_ATTR void VKAPI_CALL CmdNextSubpass2(VkCommandBuffer cb, const VkSubpassBeginInfo* pBegin,
                                           const VkSubpassEndInfo* pEnd) {
  NextSubpass(cb, pBegin->contents);
  DeviceOfCommandBuffer(cb).vk.CmdNextSubpass2(cb, pBegin, pEnd);
}

VKAPI_ATTR void VKAPI_CALL CmdEndRenderPass(VkCommandBuffer cb) {
  DeviceOfCommandBuffer(cb).vk.CmdEndRenderPass(cb);
  // Must come after the down-call, when the pass is closed and a timestamp is allowed again
  // whatever its subpasses were.
  EndPass(cb);
}

VKAPI_ATTR void VKAPI_CALL CmdEndRenderPass2(VkCommandBuffer cb, const VkSubpassEndInfo* pEnd) {
  DeviceOfCommandBuffer(cb).vk.CmdEndRenderPass2(cb, pEnd);
  EndPass(cb);
}

VKAPI_ATTR void VKAPI_CALL CmdExecuteCommands(VkCommandBuffer cb, uint32_t count, const VkCommandBuffer* pBuffers) {
  DeviceData& device = DeviceOfCommandBuffer(cb);
  device.vk.CmdExecuteCommands(cb, count, pBuffers);
  Lock lock(StateLock());
  CommandBufferData* data = Recordable(cb);
  if (!data) return;
  // Compared with the size after the loop to tell whether the secondaries added anything.
  size_t before = data->current->events.size();
  for (uint32_t i = 0; i < count; ++i) {
    auto it = GetState().commandBuffers.find(pBuffers[i]);
    // A secondary that is unknown or has no recording contributes no events, but it has been
    // executed by the down-call all the same.
    if (it == GetState().commandBuffers.end() || !it->second.current) continue;
    // Each event is copied, because the same secondary may be executed several times and by
    // several primaries, and each execution needs entries of its own.
    for (Event e : it->second.current->events) {
      bool inside = e.kind == EventKind::kDraw || e.kind == EventKind::kClear;
      // Keeps the primary's list well nested, by the same rule as in Note.
      if (inside != data->inRenderPass) continue;
      // The primary has no query for work inside a secondary, so the copy starts without one.
      e.query = -1;
      data->current->events.push_back(e);
    }
  }
  // Outside a pass one timestamp after the call closes the whole group: three dispatches get
  // queries -1, -1 and n, and the first two take their time from the third. Inside a pass none may
  // be written, and the group waits for the end of the pass.
  if (!data->inRenderPass && data->current->events.size() > before) {
    data->current->events.back().query = WriteTimestamp(cb, *data);
  }
}

// Work inside and outside render passes.

VKAPI_ATTR void VKAPI_CALL CmdDraw(VkCommandBuffer cb, uint32_t vertexCount, uint32_t instanceCount,
                                   uint32_t firstVertex, uint32_t firstInstance) {
  DeviceOfCommandBuffer(cb).vk.CmdDraw(cb, vertexCount, instanceCount, firstVertex, firstInstance);
  // Noted after the down-call, so that the timestamp follows the draw it measures. The instance
  // count goes along, as it is known at recording time.
  Note(cb, EventKind::kDraw, instanceCount);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndexed(VkCommandBuffer cb, uint32_t indexCount, uint32_t instanceCount,
                                          uint32_t firstIndex, int32_t vertexOffset, uint32_t firstInstance) {
  DeviceOfCommandBuffer(cb).vk.CmdDrawIndexed(cb, indexCount, instanceCount, firstIndex, vertexOffset, firstInstance);
  Note(cb, EventKind::kDraw, instanceCount);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                           uint32_t drawCount, uint32_t stride) {
  DeviceOfCommandBuffer(cb).vk.CmdDrawIndirect(cb, buffer, offset, drawCount, stride);
  // The counts lie in a GPU buffer and are not known while recording, so the call is one event
  // with an instance count of 1, even when drawCount is 10.
  Note(cb, EventKind::kDraw);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndexedIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                                  uint32_t drawCount, uint32_t stride) {
  DeviceOfCommandBuffer(cb).vk.CmdDrawIndexedIndirect(cb, buffer, offset, drawCount, stride);
  Note(cb, EventKind::kDraw);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                                VkBuffer countBuffer, VkDeviceSize countOffset, uint32_t maxDrawCount,
                                                uint32_t stride) {
  DeviceOfCommandBuffer(cb).vk.CmdDrawIndirectCount(cb, buffer, offset, countBuffer, countOffset, maxDrawCount, stride);
  // How many draws will run is decided on the GPU; the call is one event whatever maxDrawCount
  // says.
  Note(cb, EventKind::kDraw);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndexedIndirectCount(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset,
                                                       VkBuffer countBuffer, VkDeviceSize countOffset,
                                                       uint32_t maxDrawCount, uint32_t stride) {
  DeviceOfCommandBuffer(cb).vk.CmdDrawIndexedIndirectCount(cb, buffer, offset, countBuffer, countOffset, maxDrawCount,
                                                           stride);
  Note(cb, EventKind::kDraw);
}

VKAPI_ATTR void VKAPI_CALL CmdClearAttachments(VkCommandBuffer cb, uint32_t count, const VkClearAttachment* pAttachments,
                                               uint32_t rectCount, const VkClearRect* pRects) {
  DeviceOfCommandBuffer(cb).vk.CmdClearAttachments(cb, count, pAttachments, rectCount, pRects);
  // A clear of attachments runs inside a render pass and is counted with the draws, unlike the
  // image clears further down.
  Note(cb, EventKind::kClear);
}

VKAPI_ATTR void VKAPI_CALL CmdDispatch(VkCommandBuffer cb, uint32_t x, uint32_t y, uint32_t z) {
  DeviceOfCommandBuffer(cb).vk.CmdDispatch(cb, x, y, z);
  // Dispatches are recorded outside render passes, so this event gets a timestamp for as long as
  // the recording has queries left.
  Note(cb, EventKind::kDispatch);
}

VKAPI_ATTR void VKAPI_CALL CmdDispatchBase(VkCommandBuffer cb, uint32_t baseX, uint32_t baseY, uint32_t baseZ,
                                           uint32_t x, uint32_t y, uint32_t z) {
  DeviceOfCommandBuffer(cb).vk.CmdDispatchBase(cb, baseX, baseY, baseZ, x, y, z);
  Note(cb, EventKind::kDispatch);
}

VKAPI_ATTR void VKAPI_CALL CmdDispatchIndirect(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset) {
  DeviceOfCommandBuffer(cb).vk.CmdDispatchIndirect(cb, buffer, offset);
  Note(cb, EventKind::kDispatch);
}

VKAPI_ATTR void VKAPI_CALL CmdCopyBuffer(VkCommandBuffer cb, VkBuffer src, VkBuffer dst, uint32_t n,
                                         const VkBufferCopy* pRegions) {
  DeviceOfCommandBuffer(cb).vk.CmdCopyBuffer(cb, src, dst, n, pRegions);
  // Copies, blits, resolves, fills and updates share one event kind; the list does not tell them
  // apart or keep their sizes.
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdCopyImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                        VkImageLayout dstLayout, uint32_t n, const VkImageCopy* pRegions) {
  DeviceOfCommandBuffer(cb).vk.CmdCopyImage(cb, src, srcLayout, dst, dstLayout, n, pRegions);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdCopyBufferToImage(VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout,
                                                uint32_t n, const VkBufferImageCopy* pRegions) {
  DeviceOfCommandBuffer(cb).vk.CmdCopyBufferToImage(cb, src, dst, layout, n, pRegions);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdCopyImageToBuffer(VkCommandBuffer cb, VkImage src, VkImageLayout layout, VkBuffer dst,
                                                uint32_t n, const VkBufferImageCopy* pRegions) {
  DeviceOfCommandBuffer(cb).vk.CmdCopyImageToBuffer(cb, src, layout, dst, n, pRegions);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdBlitImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                        VkImageLayout dstLayout, uint32_t n, const VkImageBlit* pRegions,
                                        VkFilter filter) {
  DeviceOfCommandBuffer(cb).vk.CmdBlitImage(cb, src, srcLayout, dst, dstLayout, n, pRegions, filter);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdResolveImage(VkCommandBuffer cb, VkImage src, VkImageLayout srcLayout, VkImage dst,
                                           VkImageLayout dstLayout, uint32_t n, const VkImageResolve* pRegions) {
  DeviceOfCommandBuffer(cb).vk.CmdResolveImage(cb, src, srcLayout, dst, dstLayout, n, pRegions);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdClearColorImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                              const VkClearColorValue* pColor, uint32_t n,
                                              const VkImageSubresourceRange* pRanges) {
  DeviceOfCommandBuffer(cb).vk.CmdClearColorImage(cb, image, layout, pColor, n, pRanges);
  // Clearing an image is done outside a render pass, so it counts as a transfer. As a kClear event
  // Note would drop it.
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdClearDepthStencilImage(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
                                                     const VkClearDepthStencilValue* pValue, uint32_t n,
                                                     const VkImageSubresourceRange* pRanges) {
  DeviceOfCommandBuffer(cb).vk.CmdClearDepthStencilImage(cb, image, layout, pValue, n, pRanges);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdFillBuffer(VkCommandBuffer cb, VkBuffer dst, VkDeviceSize offset, VkDeviceSize size,
                                         uint32_t value) {
  DeviceOfCommandBuffer(cb).vk.CmdFillBuffer(cb, dst, offset, size, value);
  Note(cb, EventKind::kTransfer);
}

VKAPI_ATTR void VKAPI_CALL CmdUpdateBuffer(VkCommandBuffer cb, VkBuffer dst, VkDeviceSize offset, VkDeviceSize size,
                                           const void* pData) {
  DeviceOfCommandBuffer(cb).vk.CmdUpdateBuffer(cb, dst, offset, size, pData);
  Note(cb, EventKind::kTransfer);
}

// Submissions: the ones that a monitor covers are followed by a fence of the emulator's own, so that it
// knows when their timestamps can be read whatever the caller does with its fence.

// A command buffer's current recording as one batch of a submission runs it.
struct Run {
  std::shared_ptr<Recording> recording;
  uint32_t submit = 0;
  uint32_t index = 0;
  int32_t window = -1;  // the pair of the submission's stamps around it
};
// The largest size_t, which cannot be an index into the runs.
constexpr size_t kNoRun = ~size_t{0};
// Bounds the recordings, and with them the query pools and fences, that a monitor nobody reads can
// hold on to.
constexpr size_t kUnreadRunsKept = 16;  // per command-buffer monitor

// Every watched run whose recording has no timestamps of its own (and some work to time) is put
// between two stamps, each run with a pair of its own, so that every submission of a buffer recorded
// for simultaneous use is timed on the queue. Returns the batches to submit instead of the caller's,
// or nothing when no run is bracketed. Stamps need the emulator's fence: it tells when they are free.
std::vector<VkSubmitInfo> BracketUntimedRuns(const QueueData& qd, const VkSubmitInfo* pSubmits, uint32_t submitCount,
                                             const std::vector<std::pair<Monitor*, size_t>>& watched,
                                             std::vector<Run>& runs, Submission& submission,
                                             std::vector<std::vector<VkCommandBuffer>>& buffers) {
  DeviceData& device = *qd.device;
  // An empty result makes the caller submit its own batches unchanged.
  if (submission.ownFence == VK_NULL_HANDLE || !CanStamp(device, qd.family)) return {};
  std::vector<bool> seen(runs.size(), false);
  std::vector<size_t> untimed;
  for (const auto& [monitor, r] : watched) {
    // The same run can be watched by several monitors, say its buffer's own and one on the queue;
    // seen makes sure it gets one pair of stamps, which they share.
    if (r == kNoRun || seen[r]) continue;
    seen[r] = true;
    const Recording& rec = *runs[r].recording;
    // A recording without events has nothing to time, and a batch that may not take extra buffers
    // is left as it is. Both keep window -1.
    if (rec.pool == VK_NULL_HANDLE && !rec.events.empty() && CanAddBuffers(pSubmits[runs[r].submit])) {
      untimed.push_back(r);
    }
  }
  // All pairs are taken in one call, so either each of these runs is bracketed or none is.
  if (untimed.empty() || !AcquireStamps(device, qd.family, 2 * untimed.size(), submission.stamps)) return {};
  // WithStamps walks the batches once and needs the brackets in that order, while watched lists
  // the command-buffer monitors' runs ahead of the queue monitors'.
  std::sort(untimed.begin(), untimed.end());  // runs are in submission order
  std::vector<Bracket> brackets;
  for (size_t k = 0; k < untimed.size(); ++k) {
    Run& run = runs[untimed[k]];
    // With runs 1 and 3 untimed, run 1 gets window 0 with stamps 0 and 1, and run 3 gets window 1
    // with stamps 2 and 3.
    run.window = static_cast<int32_t>(k);
    brackets.push_back({run.submit, run.index, submission.stamps[2 * k].commandBuffer,
                        submission.stamps[2 * k + 1].commandBuffer});
  }
  return WithStamps(pSubmits, submitCount, brackets, buffers);
}

// The lock is held across the down-calls. Other threads that submit through here therefore cannot
// put work between the caller's batches and the fence that follows them, and no monitor can go
// away while watched points to it. The lock is declared first, so a Submission dropped on return
// is still destroyed under it.
VKAPI_ATTR VkResult VKAPI_CALL QueueSubmit(VkQueue queue, uint32_t submitCount, const VkSubmitInfo* pSubmits,
                                           VkFence fence) {
  Lock lock(StateLock());
  auto& state = GetState();
  auto q = state.queues.find(queue);
  if (q == state.queues.end()) {
    EmuLog(kLogError, "queue %p was never fetched through the emulator", static_cast<void*>(queue));
    std::abort();
  }
  QueueData& qd = q->second;
  DeviceData& device = *qd.device;

  std::vector<Run> runs;
  // One submission of two buffers, the first with a monitor of its own and the queue with one open
  // monitor, gives three entries: run 0 for the first monitor, then runs 0 and 1 for the queue's.
  std::vector<std::pair<Monitor*, size_t>> watched;  // a monitor and its run (kNoRun: the empty submission)
  for (uint32_t s = 0; s < submitCount; ++s) {
    for (uint32_t i = 0; i < pSubmits[s].commandBufferCount; ++i) {
      auto cb = state.commandBuffers.find(pSubmits[s].pCommandBuffers[i]);
      if (cb == state.commandBuffers.end() || !cb->second.current) continue;
      // A buffer that appears twice gives two runs sharing one recording, told apart by their
      // position in the submission.
      runs.push_back({cb->second.current, s, i});
      auto m = cb->second.monitor ? state.monitors.find(cb->second.monitor) : state.monitors.end();
      if (m != state.monitors.end() && m->second->binding == MonitorBinding::kCommandBuffer &&
          m->second->commandBuffer == cb->first) {
        watched.push_back({m->second.get(), runs.size() - 1});
      }
    }
  }
  for (uint64_t handle : qd.openMonitors) {
    auto m = state.monitors.find(handle);
    if (m == state.monitors.end()) continue;
    // A submission without recorded buffers is noted as well, so that the queue monitor has
    // something to wait for.
    if (runs.empty()) watched.push_back({m->second.get(), kNoRun});
    for (size_t r = 0; r < runs.size(); ++r) watched.push_back({m->second.get(), r});
  }
  if (!qd.openMonitors.empty()) {
    qd.lastFence = fence;
    qd.submittedWhileOpen = true;
  }
  // Work that no monitor covers goes down untouched, without an extra fence or stamps.
  if (watched.empty()) return device.vk.QueueSubmit(queue, submitCount, pSubmits, fence);

  // Each Pending made below holds a share of it, and when the last one goes its destructor gives
  // the fence and the stamps back.
  auto submission = std::make_shared<Submission>();
  submission->device = &device;
  submission->appFence = fence;
  submission->ownFence = AcquireFence(device);
  // Mode and counters are copied, so a configuration change later on does not alter how this
  // submission is read.
  submission->mode = device.config.mode;
  submission->counters = device.config.counters;
  // Holds the arrays that the stamped batches point to, so it has to live until the down-calls are
  // done.
  std::vector<std::vector<VkCommandBuffer>> stampedBuffers;
  std::vector<VkSubmitInfo> stamped = BracketUntimedRuns(qd, pSubmits, submitCount, watched, runs, *submission,
                                                         stampedBuffers);
  if (!stamped.empty()) pSubmits = stamped.data();
  submission->submittedMicros = TimeOfDayMicros();
  VkResult result;
  // When the caller passes no fence, the emulator's can take its place and one submit is enough.
  if (fence == VK_NULL_HANDLE && submission->ownFence) {
    result = device.vk.QueueSubmit(queue, submitCount, pSubmits, submission->ownFence);
  } else {
    result = device.vk.QueueSubmit(queue, submitCount, pSubmits, fence);
    // A submit takes a single fence and the caller's must be signalled by its own batches, so the
    // emulator's goes into an empty submit right after. A fence signalled there also waits for the
    // work submitted before it on the queue.
    if (result == VK_SUCCESS && submission->ownFence &&
        device.vk.QueueSubmit(queue, 0, nullptr, submission->ownFence) != VK_SUCCESS) {
      // The fence was not queued and is still unsignalled, so it goes back directly. Clearing
      // ownFence keeps the destructor from releasing it a second time.
      device.freeFences.push_back(submission->ownFence);
      submission->ownFence = VK_NULL_HANDLE;
    }
  }
  if (result != VK_SUCCESS) {
    // Without this the destructor would find the fence unsignalled and put it among the retiring
    // ones, where it would wait for a signal that never comes.
    submission->complete = true;  // nothing was queued: the fence is free again
    return result;
  }
  for (auto& [monitor, r] : watched) {
    // The recording stays null for an empty submission, and the window stays -1 for a run that was
    // not bracketed.
    Pending pending{nullptr, submission};
    if (r != kNoRun) {
      pending.recording = runs[r].recording;
      pending.window = runs[r].window;
    }
    if (monitor->binding == MonitorBinding::kCommandBuffer) {
      // Every run is kept until it is read (a buffer recorded for simultaneous use may be in flight
      // several times); a monitor nobody reads keeps only its latest runs.
      if (monitor->pending.size() >= kUnreadRunsKept) {
        EmuLog(kLogDebug, "monitor %#llx: its oldest unread run is dropped",
               static_cast<unsigned long long>(monitor->handle));
        // The check is made at each addition, so the list never grows past 16. The dropped run may
        // still be executing; its fence then retires until it has signalled.
        monitor->pending.erase(monitor->pending.begin());
      }
    } else {
      // New work on the queue makes data produced earlier out of date for a queue monitor.
      monitor->ready = false;
    }
    monitor->pending.push_back(std::move(pending));
  }
  return result;
}

// A Vulkan command name and the hook that answers it, cast to the generic function type that the
// proc-address queries return.
struct Command {
  const char* name;
  PFN_vkVoidFunction function;
};

// Builds the name from the hook's own identifier, so the two cannot drift apart: DestroyDevice
// becomes "vkDestroyDevice".
#define LUMAGRID_EMULATOR_COMMAND(name) {"vk" #name, reinterpret_cast<PFN_vkVoidFunction>(name)},
// A hook takes effect through its entry here. Functions the emulator only calls itself, such as
// CreateFence or CmdWriteTimestamp, are in the dispatch table but not in this one.
const Command kCommands[] = {
    LUMAGRID_EMULATOR_COMMAND(DestroyDevice) LUMAGRID_EMULATOR_COMMAND(GetDeviceQueue)
    LUMAGRID_EMULATOR_COMMAND(GetDeviceQueue2) LUMAGRID_EMULATOR_COMMAND(CreateCommandPool)
    LUMAGRID_EMULATOR_COMMAND(DestroyCommandPool) LUMAGRID_EMULATOR_COMMAND(ResetCommandPool)
    LUMAGRID_EMULATOR_COMMAND(AllocateCommandBuffers) LUMAGRID_EMULATOR_COMMAND(FreeCommandBuffers)
    LUMAGRID_EMULATOR_COMMAND(BeginCommandBuffer) LUMAGRID_EMULATOR_COMMAND(EndCommandBuffer)
    LUMAGRID_EMULATOR_COMMAND(ResetCommandBuffer) LUMAGRID_EMULATOR_COMMAND(CreateRenderPass)
    LUMAGRID_EMULATOR_COMMAND(CreateRenderPass2) LUMAGRID_EMULATOR_COMMAND(DestroyRenderPass)
    LUMAGRID_EMULATOR_COMMAND(CmdBeginRenderPass) LUMAGRID_EMULATOR_COMMAND(CmdNextSubpass)
    LUMAGRID_EMULATOR_COMMAND(CmdEndRenderPass) LUMAGRID_EMULATOR_COMMAND(CmdExecuteCommands)
    LUMAGRID_EMULATOR_COMMAND(CmdBeginRenderPass2) LUMAGRID_EMULATOR_COMMAND(CmdNextSubpass2)
    LUMAGRID_EMULATOR_COMMAND(CmdEndRenderPass2) LUMAGRID_EMULATOR_COMMAND(CmdDrawIndirectCount)
    LUMAGRID_EMULATOR_COMMAND(CmdDrawIndexedIndirectCount) LUMAGRID_EMULATOR_COMMAND(CmdDispatchBase)
    LUMAGRID_EMULATOR_COMMAND(CmdDraw) LUMAGRID_EMULATOR_COMMAND(CmdDrawIndexed)
    LUMAGRID_EMULATOR_COMMAND(CmdDrawIndirect) LUMAGRID_EMULATOR_COMMAND(CmdDrawIndexedIndirect)
    LUMAGRID_EMULATOR_COMMAND(CmdClearAttachments) LUMAGRID_EMULATOR_COMMAND(CmdDispatch)
    LUMAGRID_EMULATOR_COMMAND(CmdDispatchIndirect) LUMAGRID_EMULATOR_COMMAND(CmdCopyBuffer)
    LUMAGRID_EMULATOR_COMMAND(CmdCopyImage) LUMAGRID_EMULATOR_COMMAND(CmdCopyBufferToImage)
    LUMAGRID_EMULATOR_COMMAND(CmdCopyImageToBuffer) LUMAGRID_EMULATOR_COMMAND(CmdBlitImage)
    LUMAGRID_EMULATOR_COMMAND(CmdResolveImage) LUMAGRID_EMULATOR_COMMAND(CmdClearColorImage)
    LUMAGRID_EMULATOR_COMMAND(CmdClearDepthStencilImage) LUMAGRID_EMULATOR_COMMAND(CmdFillBuffer)
    LUMAGRID_EMULATOR_COMMAND(CmdUpdateBuffer) LUMAGRID_EMULATOR_COMMAND(QueueSubmit)};
#undef LUMAGRID_EMULATOR_COMMAND

}  // namespace

// Returns null for a name without a hook. The match is exact, so an alias with an extension suffix
// such as vkCmdBeginRenderPass2KHR is not found under its core name.
PFN_vkVoidFunction DeviceCommand(const char* name) {
  for (const Command& c : kCommands) {
    if (std::strcmp(c.name, name) == 0) return c.function;
  }
  return nullptr;
}

}  // namespace lumagrid::emulator
