/*
 * Keeps the unread bytes between readPos and writePos of one heap block. AppendChunk and Lock get
 * room at writePos from Resize, which slides the unread bytes forward or reallocates. Either move
 * makes pointers obtained earlier stale, so data and writePos are read only after Resize returns.
 */
#include "collector/CPacketBuffer.h"

#include <cstring>
#include <new>

namespace TRV {

CPacketBuffer::CPacketBuffer() { Resize(1024); }

CPacketBuffer::~CPacketBuffer() { delete[] data; }

void CPacketBuffer::SetCapacityLimit(uint64_t limit) { capacityLimit = limit < kMaxCapacity ? limit : kMaxCapacity; }

bool CPacketBuffer::Resize(uint64_t need) {
  if (need > capacityLimit) return false;
  const uint32_t unread = writePos - readPos;
  if (uint64_t{capacity} - readPos >= need) return true;
  // With capacity 1024, readPos 1000 and writePos 1010, a need of 110 exceeds the 24 bytes left,
  // so the 10 unread bytes move to offset 0.
  if (capacity >= need && readPos != 0 && data != nullptr) {
    std::memmove(data, data + readPos, unread);
    readPos = 0;
    writePos = unread;
    return true;
  }
  uint64_t size = 1;
  while (size < need) size <<= 1;
  // Still enough, since need passed the limit check: 1500 under a limit of 1800 gets 1800, not
  // 2048.
  if (size > capacityLimit) size = capacityLimit;
  uint8_t* grown = new (std::nothrow) uint8_t[size];
  if (grown == nullptr) return false;
  if (unread > 0) std::memcpy(grown, data + readPos, unread);
  delete[] data;
  data = grown;
  capacity = static_cast<uint32_t>(size);
  readPos = 0;
  writePos = unread;
  return true;
}

void CPacketBuffer::Initialize() {
  readPos = 0;
  writePos = 0;
  lockedSize = 0;
  locked = 0;
}

bool CPacketBuffer::AppendChunk(const void* src, uint32_t n) {
  if (src == nullptr || n == 0) return true;
  if (!Resize(uint64_t{writePos} - readPos + n)) return false;
  std::memcpy(data + writePos, src, n);
  writePos += n;
  return true;
}

uint8_t* CPacketBuffer::Lock(uint32_t n) {
  if (n == 0) return nullptr;
  if (!Resize(uint64_t{writePos} - readPos + n)) return nullptr;
  locked = 1;
  lockedSize = n;
  return data + writePos;
}

void CPacketBuffer::Unlock(uint32_t n) {
  locked = 0;
  // Never commit past the storage, whatever the caller claims.
  if (n > capacity - writePos) n = capacity - writePos;
  writePos += n;
}

void CPacketBuffer::Free(uint32_t n) {
  // Without the clamp readPos could pass writePos and the unsigned unread count would wrap.
  if (n > writePos - readPos) n = writePos - readPos;
  readPos += n;
}

}  // namespace TRV
