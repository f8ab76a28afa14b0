/*
 * Checks how the packet buffer moves and grows its storage while the unread bytes stay intact.
 * MakeHalfConsumed builds a buffer with a consumed front part, the resize table runs from that
 * state, and the remaining tests cover reserve and commit, appending, and the capacity limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "collector/CPacketBuffer.h"

namespace {

using TRV::CPacketBuffer;

// Capacity 1,024 with read position 512 and 100 unread bytes 0, 1, 2, ...
void MakeHalfConsumed(CPacketBuffer& b) {
  std::vector<uint8_t> bytes(612);
  std::iota(bytes.begin() + 512, bytes.end(), uint8_t{0});
  ASSERT_TRUE(b.AppendChunk(bytes.data(), static_cast<uint32_t>(bytes.size())));
  b.Free(512);
}

// The size is compared first, so the loop reads no byte beyond the unread part.
bool UnreadIsSequence(const CPacketBuffer& b, uint32_t n) {
  if (b.UnreadSize() != n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (b.ReadPointer()[i] != static_cast<uint8_t>(i)) return false;
  return true;
}

// need counts from the read position, unread bytes included; capacity, readPos and writePos are
// what Resize must leave, also when it refuses.
struct ResizeCase {
  const char* name;
  uint64_t need;
  bool ok;
  uint32_t capacity, readPos, writePos;
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class PacketBufferResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(PacketBufferResize, KeepsUnreadBytes) {
  const ResizeCase& c = GetParam();
  CPacketBuffer b;
  MakeHalfConsumed(b);
  EXPECT_EQ(b.Resize(c.need), c.ok);
  EXPECT_EQ(b.Capacity(), c.capacity);
  EXPECT_EQ(b.ReadPosition(), c.readPos);
  EXPECT_EQ(b.WritePosition(), c.writePos);
  EXPECT_TRUE(UnreadIsSequence(b, 100));
}

// From read position 512 in 1,024 bytes, 512 still fits (512 + 512 = 1,024). 600 would end at
// 1,112, so the 100 unread bytes move to the front; 1,500 exceeds the capacity and takes 2,048. A
// refusal moves nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketBufferResize,
    ::testing::Values(ResizeCase{"FitsBehindReadPosition", 512, true, 1024, 512, 612},
                      ResizeCase{"CompactsInPlace", 600, true, 1024, 0, 100},
                      ResizeCase{"GrowsToNextPowerOfTwo", 1500, true, 2048, 0, 100},
                      ResizeCase{"GrowsExactPowerOfTwo", 4096, true, 4096, 0, 100},
                      ResizeCase{"RefusesAbove2To31", (uint64_t{1} << 31) + 1, false, 1024, 512, 612},
                      ResizeCase{"RefusesBeyondU32", uint64_t{1} << 40, false, 1024, 512, 612}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST(PacketBuffer, StartsEmptyWith1024Bytes) {
  CPacketBuffer b;
  EXPECT_EQ(b.Capacity(), 1024u);
  EXPECT_EQ(b.UnreadSize(), 0u);
}

TEST(PacketBuffer, LockZeroIsNullAndUnlockZeroCommitsNothing) {
  CPacketBuffer b;
  EXPECT_EQ(b.Lock(0), nullptr);
  b.Unlock(0);
  EXPECT_EQ(b.UnreadSize(), 0u);

  uint8_t* at = b.Lock(3000);  // grows for the reservation
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(b.Capacity(), 4096u);
  std::memcpy(at, "abc", 3);
  // Three of the 3,000 reserved bytes are committed; the rest never become unread data.
  b.Unlock(3);
  ASSERT_EQ(b.UnreadSize(), 3u);
  EXPECT_EQ(std::memcmp(b.ReadPointer(), "abc", 3), 0);
  // A reservation that can never fit is refused, and the buffer stays usable.
  EXPECT_EQ(b.Lock(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(b.UnreadSize(), 3u);
}

TEST(PacketBuffer, AppendChunkIgnoresNullAndEmptyAndCompactsBeforeAppending) {
  CPacketBuffer b;
  // Having nothing to append counts as success.
  EXPECT_TRUE(b.AppendChunk(nullptr, 10));
  EXPECT_TRUE(b.AppendChunk("x", 0));
  EXPECT_EQ(b.UnreadSize(), 0u);
  EXPECT_EQ(b.WritePosition(), 0u);

  EXPECT_TRUE(b.AppendChunk("hello", 5));
  b.Free(2);
  // "he" is consumed by now, so the new byte joins "llo".
  EXPECT_TRUE(b.AppendChunk("!", 1));
  ASSERT_EQ(b.UnreadSize(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.ReadPointer()), 4), "llo!");

  // Four unread bytes are still there, and Initialize drops them.
  b.Initialize();
  EXPECT_EQ(b.UnreadSize(), 0u);
  EXPECT_EQ(b.Capacity(), 1024u);
}

// Growth stops at the limit itself, not at the next power of two, and nothing beyond it is taken.
TEST(PacketBuffer, NeverGrowsBeyondItsCapacityLimit) {
  CPacketBuffer b;
  b.SetCapacityLimit(3000);
  EXPECT_EQ(b.CapacityLimit(), 3000u);
  std::vector<uint8_t> bytes(1500, 7);
  EXPECT_TRUE(b.Fits(3000));
  EXPECT_FALSE(b.Fits(3001));
  ASSERT_TRUE(b.AppendChunk(bytes.data(), 1500));
  EXPECT_EQ(b.Capacity(), 2048u);
  // 3,000 bytes would take 4,096 as the next power of two, so the limit cuts the growth.
  ASSERT_TRUE(b.AppendChunk(bytes.data(), 1500));
  EXPECT_EQ(b.Capacity(), 3000u);
  EXPECT_FALSE(b.Fits(1));
  EXPECT_FALSE(b.AppendChunk(bytes.data(), 1));
  EXPECT_EQ(b.Lock(1), nullptr);
  EXPECT_EQ(b.UnreadSize(), 3000u);
  // Consumed bytes make room again, by compaction within the same storage.
  b.Free(1000);
  // 2,000 unread bytes and 1,000 new ones make exactly 3,000.
  EXPECT_TRUE(b.AppendChunk(bytes.data(), 1000));
  EXPECT_EQ(b.Capacity(), 3000u);
  EXPECT_EQ(b.UnreadSize(), 3000u);
  // A limit above the largest buffer is the largest buffer.
  b.SetCapacityLimit(uint64_t{1} << 40);
  EXPECT_EQ(b.CapacityLimit(), CPacketBuffer::kMaxCapacity);
}

}  // namespace
