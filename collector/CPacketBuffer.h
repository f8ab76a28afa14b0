// Growable byte buffer with a read and a write position. Writers reserve space and commit what they
// wrote; readers consume from the front in place. Storage grows by powers of two and compacts before it
// grows, so steady streaming reuses one allocation.
#pragma once

#include <cstdint>

namespace TRV {

class CPacketBuffer {
 public:
  // Largest storage the buffer will hold; requests above it are refused.
  static constexpr uint64_t kMaxCapacity = uint64_t{1} << 31;

  CPacketBuffer();
  ~CPacketBuffer();
  CPacketBuffer(const CPacketBuffer&) = delete;
  CPacketBuffer& operator=(const CPacketBuffer&) = delete;

  // Makes `need` bytes fit from the read position on, keeping the unread bytes. False (buffer
  // unchanged) when `need` exceeds the capacity limit or the allocation fails.
  bool Resize(uint64_t need);
  // Storage never grows beyond `limit` bytes (at most kMaxCapacity; growth stops at the limit rather
  // than at the next power of two). Storage already beyond it is kept until the buffer is destroyed.
  void SetCapacityLimit(uint64_t limit);
  uint64_t CapacityLimit() const { return capacityLimit; }
  // Whether n more bytes can be appended within the limit.
  bool Fits(uint64_t n) const { return uint64_t{writePos} - readPos + n <= capacityLimit; }
  // Empties the buffer, keeping its storage.
  void Initialize();
  // Appends n bytes; a null source or n of 0 changes nothing and succeeds. False when they cannot fit.
  bool AppendChunk(const void* src, uint32_t n);
  // Reserves n bytes at the write position and returns where to write them; null for 0 or when the
  // space cannot be had.
  uint8_t* Lock(uint32_t n);
  // Commits n of the bytes written after Lock (0 commits nothing); never beyond the reservation's
  // storage.
  void Unlock(uint32_t n);
  // Consumes n unread bytes (at most what is unread).
  void Free(uint32_t n);

  uint8_t* ReadPointer() const { return data + readPos; }
  uint32_t UnreadSize() const { return writePos - readPos; }
  uint32_t Capacity() const { return capacity; }
  uint32_t ReadPosition() const { return readPos; }
  uint32_t WritePosition() const { return writePos; }

 private:
  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint64_t capacityLimit = kMaxCapacity;
  uint8_t locked = 0;
  uint32_t lockedSize = 0;
  uint32_t readPos = 0;
  uint32_t writePos = 0;
};

}  // namespace TRV
