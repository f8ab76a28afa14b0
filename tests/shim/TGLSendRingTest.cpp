// The outbound queue's ring handed between one sender and the writer thread, on a real socket: frames
// of every size cross the ring's end (the frame header, the token header and the payload each split
// there), the ring wraps several times, and the reader stops until the ring is full, so the sender
// waits for room the writer gives back while it drains; and frames published just as the writer goes
// idle all wake it. Run under TSan (label threaded) it shows the hand-over of ring bytes between the two
// threads without a shared lock, and checks the wake-up handshake in the form TSan can follow (the
// process-wide barrier of the other form is invisible to it; a plain build runs that one).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TGLSendQueue.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr uint64_t kRing = TGLSendQueue::kCapacity;
constexpr uint64_t kFrameOverhead = sizeof(TSTREAMBufferHeader) + sizeof(TSTREAMHeader);
// Long enough that only a stuck hand-over, never a loaded machine, drops the client while the reader is away.
constexpr uint32_t kSendTimeoutMs = 60000;

uint8_t PatternByte(uint32_t frame, uint32_t i) { return static_cast<uint8_t>(frame * 131u + i * 7u + (i >> 9)); }

// A queue attached to the accepted end of a connected pair of UNIX sockets; the test reads the other end.
class SendRing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = "lumagridRingTest" + std::to_string(getpid()) + "x";
    listener_ = DvxSocket::Create(true);
    ASSERT_NE(listener_, nullptr);
    ASSERT_TRUE(listener_->Bind(name.c_str()));
    ASSERT_TRUE(listener_->Listen());
    sockaddr_un address{};
    socklen_t length = 0;
    ASSERT_TRUE(DvxSocket::BuildAbstractAddress(name.c_str(), &address, &length));
    reader_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(reader_, 0);
    ASSERT_EQ(connect(reader_, reinterpret_cast<const sockaddr*>(&address), length), 0);
    server_ = listener_->Accept();  // the connection is already pending
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->SetSendTimeout(kSendTimeoutMs));
    ASSERT_TRUE(queue_.Start());
    queue_.Attach(server_);
  }
  void TearDown() override {
    queue_.Detach();
    queue_.ReleaseRing();
    queue_.Stop();
    if (server_ != nullptr) DvxSocket::Destroy(server_);
    if (listener_ != nullptr) DvxSocket::Destroy(listener_);
    if (reader_ >= 0) close(reader_);
  }

  TGLSendQueue queue_{kSendTimeoutMs};
  DvxSocket* listener_ = nullptr;
  DvxSocket* server_ = nullptr;
  int reader_ = -1;
};

// The payload sizes one sender uses: `next` from a spread of sizes, except near the ring's end, where
// a size is picked so that the following frame begins `straddle` bytes before the end (a different
// part of the frame crosses the end on each wrap).
struct SizePlan {
  uint32_t maxPayload;
  uint64_t position;  // bytes queued since the ring began, so position % kRing is the ring index
  uint32_t wraps = 0;
  uint32_t step = 0;

  uint32_t Next() {
    static constexpr uint64_t kStraddle[] = {5, 12, 17, 24, 200};  // frame header, token header, payload
    const uint64_t toEnd = kRing - position % kRing;
    const uint64_t straddle = kStraddle[wraps % (sizeof(kStraddle) / sizeof(kStraddle[0]))];
    uint32_t size = 1 + (step++ * 7919u) % maxPayload;
    if (toEnd > straddle + kFrameOverhead && toEnd <= straddle + kFrameOverhead + maxPayload) {
      size = static_cast<uint32_t>(toEnd - straddle - kFrameOverhead);
    }
    const uint64_t before = position / kRing;
    position += kFrameOverhead + size;
    if (position / kRing != before) ++wraps;
    return size;
  }
};

TEST_F(SendRing, FramesOfEverySizeCrossTheRingsEndIntactWhileTheWriterDrainsAFullRing) {
  uint64_t ringPosition = 0;  // the queue's ring was made for the first frame and is kept throughout
  uint32_t sequence = 0;      // frame numbers run on from case to case, as they do across clients
  for (const uint32_t maxPayload : {200u, 70000u}) {
    SCOPED_TRACE("payloads up to " + std::to_string(maxPayload) + " bytes");
    SizePlan plan{maxPayload, ringPosition};
    const uint64_t total = 3 * kRing + kRing / 2;
    std::vector<uint32_t> sizes;
    uint64_t planned = 0;
    while (planned < total) {
      sizes.push_back(plan.Next());
      planned += kFrameOverhead + sizes.back();
    }
    ASSERT_GE(plan.wraps, 3u);
    ringPosition = plan.position;

    std::mutex mutex;
    std::condition_variable pushedMore;
    uint64_t pushed = 0;  // bytes the sender has queued
    auto nowMs = [] {
      return std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    std::atomic<int64_t> pushStartedMs{-1};  // while the sender is inside Push
    std::atomic<uint32_t> failures{0};
    const uint32_t firstSequence = sequence;
    std::thread sender([&] {
      std::vector<uint8_t> payload(maxPayload);
      for (uint32_t f = 0; f < sizes.size(); ++f) {
        for (uint32_t i = 0; i < sizes[f]; ++i) payload[i] = PatternByte(f, i);
        // Every fifth frame opens a group of three, published together at its end.
        if (f % 5 == 0) queue_.BeginGroup();
        pushStartedMs = nowMs();
        const TSTREAMHeader header{TStreamVkApiId(7), sizes[f], f};
        if (queue_.Push(header, payload.data(), sizes[f], 0, nullptr, nullptr, &sequence) !=
            TGLSendQueue::PushResult::kQueued)
          ++failures;
        pushStartedMs = -1;
        if (f % 5 == 2 || f + 1 == sizes.size()) queue_.EndGroup();
        std::lock_guard<std::mutex> lock(mutex);
        pushed += kFrameOverhead + sizes[f];
        pushedMore.notify_all();
      }
    });

    uint64_t read = 0;
    bool fullSeen = false;
    auto readAll = [&] {
      std::vector<uint8_t> buffer(1 << 20);
      size_t buffered = 0;
      uint32_t frame = 0;
      while (frame < sizes.size()) {
        if (!fullSeen && read >= kRing) {
          // Stop reading until the ring is full and the sender is waiting for room in it. What the sender
          // has queued beyond the reader is the ring's content plus what the socket holds, less the part
          // of the writer's batch that is in the socket while the batch still holds its ring space, so
          // on a loaded machine a full ring can show as somewhat less than the ring's size.
          constexpr uint64_t kSlack = kRing / 16;
          std::unique_lock<std::mutex> lock(mutex);
          const bool filled = pushedMore.wait_for(lock, std::chrono::seconds(30), [&] {
            return pushed - read + kFrameOverhead + maxPayload + kSlack > kRing;
          });
          const uint64_t ahead = pushed - read;
          lock.unlock();
          ASSERT_TRUE(filled) << "the queue took only " << ahead << " bytes beyond the reader";
          const auto deadline = steady_clock::now() + std::chrono::seconds(30);
          while (!(pushStartedMs >= 0 && nowMs() - pushStartedMs > 50) && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(5));  // a reader that is away, not one waiting for data
          }
          fullSeen = true;
        }
        const ssize_t got = recv(reader_, buffer.data() + buffered, buffer.size() - buffered, 0);
        ASSERT_GT(got, 0) << "the stream ended after " << frame << " of " << sizes.size() << " frames";
        buffered += static_cast<size_t>(got);
        read += static_cast<uint64_t>(got);
        size_t at = 0;
        while (buffered - at >= kFrameOverhead) {
          TSTREAMBufferHeader head;
          TSTREAMHeader token;
          memcpy(&head, buffer.data() + at, sizeof(head));
          memcpy(&token, buffer.data() + at + sizeof(head), sizeof(token));
          ASSERT_EQ(head.magic, TSTREAM_BUFFER_MAGIC) << "frame " << frame;
          ASSERT_EQ(head.sequence, firstSequence + frame);
          ASSERT_EQ(head.length, sizeof(TSTREAMHeader) + sizes[frame]);
          ASSERT_EQ(token.instance, frame);
          ASSERT_EQ(token.size, sizes[frame]);
          if (buffered - at < kFrameOverhead + token.size) break;
          const uint8_t* bytes = buffer.data() + at + kFrameOverhead;
          for (uint32_t i = 0; i < token.size; ++i) {
            if (bytes[i] != PatternByte(frame, i)) FAIL() << "byte " << i << " of frame " << frame << " differs";
          }
          at += kFrameOverhead + token.size;
          ++frame;
        }
        memmove(buffer.data(), buffer.data() + at, buffered - at);
        buffered -= at;
      }
    };
    readAll();
    if (HasFatalFailure()) queue_.Detach();  // a sender waiting for room gives up; the rest find no client
    sender.join();
    if (HasFatalFailure()) return;
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_TRUE(fullSeen);
    EXPECT_EQ(read, planned);
  }
}

// One frame at a time, each published a little later after the previous one was written than the
// last: the publications sweep across the moment the writer, its batching window over, marks itself idle
// and takes its last look at the ring. A publication that neither that look sees nor wakes the writer
// leaves its frame in the ring for good, which shows as a read that times out.
TEST_F(SendRing, AFramePublishedJustAsTheWriterGoesIdleIsWritten) {
  constexpr uint32_t kPayload = 56;  // an API-call record's size
  constexpr uint64_t kFrame = kFrameOverhead + kPayload;
  constexpr int kReadTimeoutMs = 10000;  // a lost wake-up, not a slow machine
  // The writer waits out a window of 200 us after each batch: the delays run from well inside it to
  // well past it, in steps finer than the few microseconds its idle handshake takes.
  constexpr int64_t kFirstDelayNs = 100000, kLastDelayNs = 500000, kStepNs = 731;
  uint8_t payload[kPayload];
  for (uint32_t i = 0; i < kPayload; ++i) payload[i] = PatternByte(9, i);
  uint32_t sequence = 0;
  uint32_t frame = 0;
  for (int round = 0; round < 2; ++round) {
    for (int64_t delayNs = kFirstDelayNs; delayNs <= kLastDelayNs; delayNs += kStepNs, ++frame) {
      // A chosen moment to publish at, not a wait for a condition: the spin keeps it to the microsecond.
      const auto publishAt = steady_clock::now() + std::chrono::nanoseconds(delayNs);
      while (steady_clock::now() < publishAt) {
      }
      const TSTREAMHeader header{TStreamVkApiId(7), kPayload, frame};
      if (frame % 2 == 1) queue_.BeginGroup();  // published by the group's end rather than by Push
      ASSERT_EQ(queue_.Push(header, payload, kPayload, 0, nullptr, nullptr, &sequence),
                TGLSendQueue::PushResult::kQueued);
      if (frame % 2 == 1) queue_.EndGroup();

      uint8_t got[kFrame];
      size_t filled = 0;
      while (filled < kFrame) {
        pollfd ready{reader_, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, kReadTimeoutMs), 1)
            << "frame " << frame << ", published " << delayNs << " ns after the previous one was read, never came";
        const ssize_t n = recv(reader_, got + filled, kFrame - filled, 0);
        ASSERT_GT(n, 0);
        filled += static_cast<size_t>(n);
      }
      TSTREAMBufferHeader head;
      TSTREAMHeader token;
      memcpy(&head, got, sizeof(head));
      memcpy(&token, got + sizeof(head), sizeof(token));
      ASSERT_EQ(head.sequence, frame);
      ASSERT_EQ(token.instance, frame);
      ASSERT_EQ(memcmp(got + kFrameOverhead, payload, kPayload), 0) << "frame " << frame;
    }
  }
}

}  // namespace
