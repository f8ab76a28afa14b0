/*
 * Builds records of API calls and of state and sends them as tokens over the current
 * TGLConnection. A submit passes through cheap checks first, then opens a token group, is checked
 * again, and has its command buffer handles gathered into one block behind the call record; the
 * state tokens follow in the same group. Records that are too large, or whose memory cannot be
 * allocated, are dropped whole with a warning, and without a connection nothing is sent.
 */
#include "core/plugins/gputgl/shim/TglRecordStreaming.h"

#include <new>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/GpuScopeSessionGate.h"
#include "core/plugins/gputgl/shim/QueueDevices.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/generated/TglApiCallRecords.h"
#include "core/plugins/gputgl/shim/generated/TglStateRecords.h"
#include "platform/android/log.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";
constexpr uint32_t kMaxApiBlocks = 2;  // no entry point has more

}  // namespace

uint32_t TglStreamInstance() { return static_cast<uint32_t>(DvxOsUtils::GetProcessID()); }

// Fills in the common header of a record whose call-specific fields the caller has already set,
// then sends it with its blocks. False means the record was not sent, and the caller uses that to
// hold back what depends on it.
bool TglSendApiCallRecord(uint32_t id, TSTREAMVkApiCallHeader* record, uint32_t fixedSize, uint32_t callIndex,
                          uint64_t beginMicros, uint64_t endMicros, const TglApiBlock* blocks, uint32_t blockCount) {
  if (record == nullptr || blockCount > kMaxApiBlocks || (blockCount > 0 && blocks == nullptr)) return false;
  record->payloadSize = fixedSize;
  record->callIndex = callIndex;
  record->threadId = static_cast<uint32_t>(DvxOsUtils::GetThreadID());
  record->pad0 = 0;
  record->beginMicros = beginMicros;
  record->endMicros = endMicros;

  const void* parts[kMaxApiBlocks] = {};
  uint32_t sizes[kMaxApiBlocks] = {};
  uint64_t total = fixedSize;
  for (uint32_t i = 0; i < blockCount; ++i) {
    // A null block keeps its position with a null part and size 0, so the blocks after it do not
    // move up.
    if (blocks[i].data == nullptr) continue;
    total += blocks[i].size;
    // The running total starts at the fixed part, so the limit covers the record and its blocks
    // together, and it is tested before a size is narrowed to 32 bits.
    if (total > kTglMaxRecordToken) {
      __android_log_print(ANDROID_LOG_WARN, kTag, "API-call record 0x%08x (call %u) dropped: its blocks are too large",
                          id, callIndex);
      return false;
    }
    parts[i] = blocks[i].data;
    sizes[i] = static_cast<uint32_t>(blocks[i].size);
  }
  TGLConnection* connection = TGLConnection::GetConnection();
  if (connection == nullptr) return false;
  return connection->SendToken(id, TglStreamInstance(), record, fixedSize, blockCount, parts, sizes);
}

TglTokenGroup::TglTokenGroup() : connection_(TGLConnection::GetConnection()) {
  if (connection_ != nullptr) connection_->BeginTokenGroup();
}

// Ends the group on the connection saved by the constructor rather than looking it up again, so
// begin and end always reach the same object.
TglTokenGroup::~TglTokenGroup() {
  if (connection_ != nullptr) connection_->EndTokenGroup();
}

TglTrailingData::TglTrailingData(uint64_t size) {
  if (size > kTglMaxRecordToken) return;
  // A size of 0 allocates nothing yet still ends up usable, so an empty trailing part does not
  // cause its record to be dropped.
  if (size > 0) {
    bytes_ = new (std::nothrow) uint8_t[size];
    if (bytes_ == nullptr) return;
  }
  capacity_ = size;
  usable_ = true;
}

TglTrailingData::~TglTrailingData() { delete[] bytes_; }

void TglTrailingData::Append(const void* source, uint64_t size) {
  if (!usable_ || size == 0) return;
  // Subtracting avoids the overflow that filled_ + size could have, and filled_ never exceeds
  // capacity_. With capacity 24 and 16 filled, 8 more bytes fit but 12 do not, and the buffer is
  // then unusable for good.
  if (size > capacity_ - filled_) {  // the sender sized the buffer from the same counts; never expected
    usable_ = false;
    return;
  }
  if (source != nullptr) {
    memcpy(bytes_ + filled_, source, size);
  } else {
    // Missing source data still takes up its full size as zeros, so that what is appended later
    // keeps its expected offset.
    memset(bytes_ + filled_, 0, size);
  }
  filled_ += size;
}

void TglSendStateRecord(uint32_t id, uint32_t instance, const void* record, uint32_t recordSize,
                        const TglTrailingData* trailing) {
  // A null trailing means the record has none and is sent alone; one that is present but unusable
  // drops the record, so a reader never gets a partly filled one.
  if (trailing != nullptr && !trailing->Usable()) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "State record 0x%08x dropped: its trailing data cannot be built",
                        id);
    return;
  }
  const uint32_t trailingSize = trailing != nullptr ? trailing->Size() : 0;
  // The header's size covers both parts: a 40-byte record with 24 trailing bytes announces 64.
  const TSTREAMHeader header{id, recordSize + trailingSize, instance};
  TGLConnection* connection = TGLConnection::GetConnection();
  if (connection == nullptr) return;
  connection->SendToken(&header, record, recordSize, trailingSize > 0 ? trailing->Data() : nullptr, trailingSize);
}

namespace {

// Whether this submission may be streamed, from atomics alone: every submission asks while a tracing
// session is outstanding, and outside a capture with no GPU scope applied anywhere the answer is no.
bool MayStreamSubmit(VkDevice device) {
  const TGLStateCache* cache = TGLStateCache::GetCache();
  if (cache->GetConnectionState() == TGLCapturing) return true;
  // An unrecorded queue has no GPU scope.
  return device != VK_NULL_HANDLE && cache->AnyGpuScopeApplied();
}

// Whether this submission is streamed; called with the layer lock held, which keeps the device's
// monitor set alive while its state is read.
bool ShouldStreamSubmit(VkDevice device) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  if (cache->GetConnectionState() == TGLCapturing) return true;
  // A device that is not registered gets no monitor set made.
  if (device == VK_NULL_HANDLE || !cache->IsDeviceRegistered(device)) return false;
  return TGLGpuScope::GetGpuScope(device)->GetState() == TGLGpuScope::kGpuScopeEnabled;
}

}  // namespace

void TglStreamQueueSubmit(uint32_t callIndex, uint64_t beginMicros, uint64_t endMicros, VkQueue queue,
                          uint32_t submitCount, const VkSubmitInfo* pSubmits, VkFence fence, VkResult result) {
  if (!GpuScopeSessionGate::SessionsOutstanding()) return;
  const VkDevice device = TglShimEntry::DeviceOfQueue(queue);
  if (!MayStreamSubmit(device)) return;
  TglTokenGroup group;
  // Asked again inside the group because the state may have changed since the check made without
  // the lock. The group stays open until the function returns, so the call record and its state
  // tokens are sent within it.
  if (!ShouldStreamSubmit(device)) return;

  uint64_t handleCount = 0;
  if (pSubmits != nullptr) {
    // Counts over all submits, so that one array holds every handle: submits with 2 and 1 command
    // buffers give 3 handles and a 24-byte block.
    for (uint32_t i = 0; i < submitCount; ++i) handleCount += pSubmits[i].commandBufferCount;
  }
  if (sizeof(TglApiRecordQueueSubmit) + handleCount * sizeof(uint64_t) > kTglMaxRecordToken) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "API-call record 0x%08x (call %u) dropped: its blocks are too large",
                        TglApiRecordQueueSubmit::kId, callIndex);
    return;
  }
  uint64_t* handles = nullptr;
  if (handleCount > 0) {
    handles = new (std::nothrow) uint64_t[handleCount];
    if (handles == nullptr) {
      __android_log_print(ANDROID_LOG_WARN, kTag, "API-call record 0x%08x (call %u) dropped: out of memory",
                          TglApiRecordQueueSubmit::kId, callIndex);
      return;
    }
    uint64_t next = 0;
    for (uint32_t i = 0; i < submitCount; ++i) {
      const VkSubmitInfo& submit = pSubmits[i];
      for (uint32_t j = 0; j < submit.commandBufferCount; ++j) {
        // Handles are stored in submit order. A null array still fills its slots with 0, which
        // keeps the number written equal to handleCount.
        handles[next++] = submit.pCommandBuffers != nullptr ? TglWord64(submit.pCommandBuffers[j]) : 0;
      }
    }
  }

  TglApiRecordQueueSubmit record{};
  record.device = TglWord64(device);
  record.queue = TglWord64(queue);
  record.submitCount = submitCount;
  record.pSubmits = TglWord64(pSubmits);
  record.commandBufferCount = static_cast<uint32_t>(handleCount);
  record.commandBufferList = TglWord64(handles);
  record.fence = TglWord64(fence);
  record.result = static_cast<uint32_t>(result);
  // Without command buffers handles is null, so the sender skips the block but still sends the
  // record.
  const TglApiBlock block{handles, handleCount * sizeof(uint64_t)};
  if (TglSendApiCallRecord(TglApiRecordQueueSubmit::kId, &record.header, sizeof(record), callIndex, beginMicros,
                           endMicros, &block, 1) &&
      pSubmits != nullptr) {
    // Sent only after the call record went out, so state tokens never appear without the submit
    // they belong to.
    TglSendStateTokens(pSubmits, submitCount);
  }
  // Freed only now because the block points into this array during the send.
  delete[] handles;
}
