// The stream server's outbound queue on the real server and socket: backpressure on a client that stops
// reading, order and whole token groups while senders wait for room, a slow reader, the flush at Destroy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/TGLSendQueue.h"
#include "core/plugins/gputgl/shim/TglRecordStreaming.h"
#include "platform/android/LogCapture.h"
#include "tests/shim/LayerServerFixture.h"

namespace lumagrid::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using LayerServerQueue = LayerServerTest;

constexpr uint32_t kBig = 64 * 1024;
constexpr uint64_t kBigFrame = sizeof(TSTREAMBufferHeader) + sizeof(TSTREAMHeader) + kBig;

// Bytes that differ from token to token, so a torn or misplaced payload shows.
std::vector<uint8_t> Pattern(uint32_t tag, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(tag * 131u + i * 7u + (i >> 11));
  return bytes;
}

bool SendTagged(uint32_t id, uint32_t tag, size_t size) {
  const std::vector<uint8_t> payload = Pattern(tag, size);
  return TGLConnection::GetConnection()->SendToken(id, tag, payload.data(), uint32_t(size), 0, nullptr, nullptr);
}

// Reads tokens tagged 0, 1, ... in sequence from `first` until the stream ends or `count` arrived.
uint32_t ReadTagged(TStreamClient& client, uint32_t count, size_t size, milliseconds pause = milliseconds(0)) {
  uint32_t read = 0;
  Token token;
  while (read < count && client.ReadToken(&token, 3000) == TStreamClient::ReadStatus::kToken) {
    EXPECT_EQ(token.sequence, read);
    EXPECT_EQ(token.header.instance, read);
    if (token.payload != Pattern(read, size)) {
      ADD_FAILURE() << "payload of token " << read << " differs";
      break;
    }
    ++read;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return read;
}

TEST_F(LayerServerQueue, ClientThatStopsReadingGetsAFullQueueThenIsDroppedWithinTheSendTimeout) {
  TStreamClient client;
  Connect(client);
  platform::LogCapture log;
  uint64_t queued = 0;
  uint32_t sent = 0;
  steady_clock::duration failedCall{};
  while (true) {
    const auto start = steady_clock::now();
    if (!SendTagged(TStreamVkApiId(1), sent, kBig)) {
      failedCall = steady_clock::now() - start;
      break;
    }
    queued += kBigFrame;
    ASSERT_LT(++sent, 10000u);
  }
  EXPECT_GE(queued, TGLSendQueue::kCapacity - kBigFrame) << "senders wait only once the queue is full";
  EXPECT_LT(failedCall, milliseconds(TGLConnection::kSendTimeoutMs + 1000));
  EXPECT_EQ(log.CountContaining("Dropping the client: it stopped reading or went away"), 1u);
  ASSERT_TRUE(WaitForState(TGLListening));

  // What reached the socket before the drop reads as whole tokens in order; then the stream ends.
  const uint32_t read = ReadTagged(client, sent, kBig);
  EXPECT_GT(read, 0u);
  EXPECT_LT(read, sent);
  Token token;
  EXPECT_EQ(client.ReadToken(&token, 1000), TStreamClient::ReadStatus::kClosed);
}

// Several threads send groups of three tokens under one holding of the layer lock (Guard: the layer lock
// alone, or a wrapper's token group, which also hands the tokens to the writer together) while the client
// reads in bursts, so senders keep waiting for room; one token is larger than the whole queue.
template <typename Guard>
void SendConcurrentGroupsWhileTheReaderLags(TStreamClient& client) {
  constexpr uint32_t kThreads = 4, kGroups = 120, kPerGroup = 3;
  constexpr size_t kHuge = TGLSendQueue::kCapacity + (1u << 20);
  auto tag = [](uint32_t thread, uint32_t group, uint32_t k) { return (thread * kGroups + group) * kPerGroup + k; };
  auto size = [](uint32_t thread, uint32_t group, uint32_t k) -> size_t {
    return thread == 0 && group == 10 && k == 1 ? kHuge : 8192 * (thread + 1) + 100 * k;
  };
  std::atomic<uint32_t> failures{0};
  std::vector<std::thread> senders;
  for (uint32_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (uint32_t g = 0; g < kGroups; ++g) {
        Guard group;
        for (uint32_t k = 0; k < kPerGroup; ++k) {
          if (!SendTagged(TStreamVkApiId(uint16_t(t * 16 + k)), tag(t, g, k), size(t, g, k))) ++failures;
        }
      }
    });
  }

  uint32_t sequence = 0;
  std::vector<uint32_t> nextGroup(kThreads, 0);
  Token token;
  for (uint32_t group = 0; group < kThreads * kGroups; ++group) {
    if (group % 40 == 39) std::this_thread::sleep_for(milliseconds(50));
    for (uint32_t k = 0; k < kPerGroup; ++k) {
      ASSERT_EQ(client.ReadToken(&token), TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
      ASSERT_EQ(token.sequence, sequence++);
      const uint32_t t = TStreamNumberOf(token.header.id) / 16;
      ASSERT_LT(t, kThreads);
      ASSERT_EQ(TStreamNumberOf(token.header.id) % 16, k) << "a group was split";
      const uint32_t g = nextGroup[t];
      ASSERT_EQ(token.header.instance, tag(t, g, k)) << "thread " << t << " out of order";
      ASSERT_TRUE(token.payload == Pattern(tag(t, g, k), size(t, g, k))) << "payload of thread " << t;
    }
    ++nextGroup[TStreamNumberOf(token.header.id) / 16];
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(failures.load(), 0u);
}

TEST_F(LayerServerQueue, ConcurrentGroupsStayWholeAndInOrderWhileSendersWaitForRoom) {
  TStreamClient client;
  Connect(client);
  SendConcurrentGroupsWhileTheReaderLags<TGLLayerLock>(client);
}

TEST_F(LayerServerQueue, TokenGroupsPublishedTogetherStayWholeWhileSendersWaitForRoom) {
  TStreamClient client;
  Connect(client);
  SendConcurrentGroupsWhileTheReaderLags<TglTokenGroup>(client);
}

// Reading about 3 MB/s, the client needs longer than the send time-out to drain a full queue; as long as
// it keeps reading, nothing is dropped.
TEST_F(LayerServerQueue, SlowButSteadyReaderGetsEveryToken) {
  TStreamClient client;
  Connect(client);
  platform::LogCapture log;
  constexpr uint32_t kTokens = uint32_t(TGLSendQueue::kCapacity / kBig) + 40;
  std::atomic<uint32_t> failures{0};
  std::thread sender([&] {
    for (uint32_t i = 0; i < kTokens; ++i) failures += SendTagged(TStreamVkApiId(2), i, kBig) ? 0 : 1;
  });
  EXPECT_EQ(ReadTagged(client, kTokens, kBig, milliseconds(20)), kTokens);
  sender.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(log.CountContaining("Dropping the client"), 0u);
}

TEST_F(LayerServerQueue, DestroyWritesWhatIsQueuedToAClientThatReads) {
  TStreamClient client;
  Connect(client);
  constexpr uint32_t kTokens = 64;  // 4 MiB: far more than the socket holds while the reader waits
  for (uint32_t i = 0; i < kTokens; ++i) ASSERT_TRUE(SendTagged(TStreamVkApiId(3), i, kBig));
  std::atomic<uint32_t> read{0};
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(200));  // a reader that is late, not stalled
    read = ReadTagged(client, kTokens, kBig);
  });
  TGLConnection::Destroy();
  reader.join();
  EXPECT_EQ(read.load(), kTokens);
  Token token;
  EXPECT_EQ(client.ReadToken(&token, 1000), TStreamClient::ReadStatus::kClosed);
}

}  // namespace
}  // namespace lumagrid::testing
