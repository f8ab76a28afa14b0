// What the generated wrappers and state-record senders use to put API-call records and state records
// on the TSTREAM link: the streaming test, conversion of arguments to wire words, the send of one record
// with its extra blocks, and the trailing data of a state record.
//
// Nothing here allocates or locks on the path a wrapper takes outside a capture: that path reads the
// connection state and returns.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TStream.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

// The largest token the layer streams: the collector drops a link whose frame exceeds 64 MiB, so a
// bigger record is dropped here instead and costs only itself.
inline constexpr uint64_t kTglMaxRecordToken = (uint64_t{64} << 20) - sizeof(TSTREAMHeader);

// The wrappers' streaming test: a plain atomic read of the connection state.
inline bool TglIsCapturing() { return TGLStateCache::GetCache()->GetConnectionState() == TGLCapturing; }

// A handle, pointer or 64-bit integer as a u64 wire word; a pointer goes out as its address.
template <typename T>
inline uint64_t TglWord64(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

// What the call left behind an output pointer; zero for a null pointer.
template <typename T>
inline T TglValueAt(const T* pointer) {
  return pointer != nullptr ? *pointer : T{};
}

// Length word of a string member or argument (0 for null) and the size of its block with the NUL.
inline uint32_t TglStringLength(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = strlen(text);
  return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}
inline uint64_t TglStringBlockSize(const char* text) {
  return text == nullptr ? 0 : uint64_t{strlen(text)} + 1;
}

// One extra block of an API-call record; a null pointer is no block.
struct TglApiBlock {
  const void* data;
  uint64_t size;
};

// Fills the record's header (fixed size, call index, calling thread, times) and sends the record and
// its blocks as one TSTREAM_VK_API token with the process id as instance. False, with nothing sent,
// when no client takes it or the token would be too large (logged): the caller then sends none of
// the record's state records either, which would otherwise follow the wrong record.
bool TglSendApiCallRecord(uint32_t id, TSTREAMVkApiCallHeader* record, uint32_t fixedSize, uint32_t callIndex,
                          uint64_t beginMicros, uint64_t endMicros, const TglApiBlock* blocks = nullptr,
                          uint32_t blockCount = 0);

// The process id that every streamed token carries as its instance.
uint32_t TglStreamInstance();

// The trailing data of one state record, in one heap buffer sized before it is filled. Arrays whose
// pointer is null are sent at their counted size as zeros. A buffer that cannot be had (too large or
// out of memory) leaves the data unusable and the record is dropped.
class TGLConnection;

// What a wrapper holds while it streams a call: the layer lock, which keeps the call's record and its
// state records together on the stream, and a token group of the stream server's queue, which hands
// them to its writer together.
class TglTokenGroup {
 public:
  TglTokenGroup();
  ~TglTokenGroup();
  TglTokenGroup(const TglTokenGroup&) = delete;
  TglTokenGroup& operator=(const TglTokenGroup&) = delete;

 private:
  TGLLayerLock lock_;  // first: held from before the group begins until after it ends
  TGLConnection* connection_;
};

class TglTrailingData {
 public:
  explicit TglTrailingData(uint64_t size);
  ~TglTrailingData();
  TglTrailingData(const TglTrailingData&) = delete;
  TglTrailingData& operator=(const TglTrailingData&) = delete;

  bool Usable() const { return usable_; }
  const void* Data() const { return bytes_; }
  uint32_t Size() const { return static_cast<uint32_t>(filled_); }

  // `count` elements as they lie in memory.
  template <typename T>
  void Copy(const T* source, uint64_t count) {
    Append(source, count * sizeof(T));
  }
  // `count` 32-bit elements, each widened to 8 bytes with a zero high half.
  template <typename T>
  void Widen(const T* source, uint64_t count) {
    static_assert(sizeof(T) == 4);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t wide = source != nullptr ? static_cast<uint64_t>(static_cast<uint32_t>(source[i])) : 0;
      Append(&wide, sizeof(wide));
    }
  }

 private:
  void Append(const void* source, uint64_t size);

  uint8_t* bytes_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t filled_ = 0;
  bool usable_ = false;
};

// Sends one TSTREAM_VK_STATE token: the record, then its trailing data. A record whose trailing data
// is unusable is dropped (logged).
void TglSendStateRecord(uint32_t id, uint32_t instance, const void* record, uint32_t recordSize,
                        const TglTrailingData* trailing);

// The vkQueueSubmit record and its VkSubmitInfo state records, when the submission is to be streamed:
// while the queue's device has its GPU scope enabled or a client captures, and only while a
// render-stages tracing session is outstanding. A submission that is not streamed takes no lock.
void TglStreamQueueSubmit(uint32_t callIndex, uint64_t beginMicros, uint64_t endMicros, VkQueue queue,
                          uint32_t submitCount, const VkSubmitInfo* pSubmits, VkFence fence, VkResult result);
