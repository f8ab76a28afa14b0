// The emulator used the way the layer uses it: the application's thread records and submits while a
// second thread, like the layer's fence-pool thread, waits on the fences and reads the monitors.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/plugins/gputgl/shim/TStream.h"
#include "tests/emulator/ChunkRecords.h"
#include "tests/emulator/EmulatorFixture.h"

namespace lumagrid::emulator::test {
namespace {

// Passes two command buffers, each with its own monitor and fence, back and forth between two
// threads for sixteen runs. The main thread waits until a buffer is free, records and submits it,
// then queues its index; the reader takes the index, waits on the fence, stores the parsed chunk
// and frees the buffer. One mutex guards the queue, the busy flags and the chunks, and one
// condition variable announces changes in both directions.
TEST_F(EmulatorTest, MonitorsReadOnAnotherThreadWhileTheApplicationRecords) {
  Start();
  Configure(TSTREAM_GPU_SCOPE_MODE_LAYER_DRAWCALLS);
  constexpr int kBuffers = 2, kRuns = 16;
  VkCommandBuffer cbs[kBuffers];
  TglGpuScopeMonitor monitors[kBuffers];
  VkFence fences[kBuffers];
  for (int i = 0; i < kBuffers; ++i) {
    cbs[i] = scene_.Allocate();
    monitors[i] = NewMonitor();
    fences[i] = scene_.CreateFence();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> submitted;  // buffers whose run the reader has not read yet
  // Set before recording and cleared once the chunk is stored, so a buffer, fence or monitor is
  // not reused while the reader still needs it.
  bool busy[kBuffers] = {};
  std::vector<ChunkRecords> chunks;

  std::thread reader([&] {
    for (int run = 0; run < kRuns; ++run) {
      int i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !submitted.empty(); });
        i = submitted.front();
        submitted.pop_front();
      }
      // The lock is not held during the wait and the read, which lets the other thread record the
      // other buffer meanwhile.
      vkWaitForFences(scene_.device, 1, &fences[i], VK_TRUE, 10'000'000'000ull);
      ChunkRecords r = ChunkRecords::Parse(Read(monitors[i]));
      std::lock_guard<std::mutex> lock(mutex);
      chunks.push_back(std::move(r));
      busy[i] = false;
      changed.notify_all();
    }
  });

  for (int run = 0; run < kRuns; ++run) {
    int i = run % kBuffers;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return !busy[i]; });
      busy[i] = true;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vkBeginCommandBuffer(cbs[i], &begin);
    beginCmd_(cbs[i], monitors[i]);
    scene_.RecordPass(cbs[i], 1 + run % 3);
    endCmd_(cbs[i], monitors[i]);
    vkEndCommandBuffer(cbs[i]);
    vkResetFences(scene_.device, 1, &fences[i]);
    ASSERT_EQ(scene_.Submit(cbs[i], fences[i]), VK_SUCCESS);
    std::lock_guard<std::mutex> lock(mutex);
    // Queued only after the fence was reset and submitted, so the reader cannot mistake the
    // previous run's signal for this one.
    submitted.push_back(i);
    changed.notify_all();
  }
  reader.join();

  ASSERT_EQ(chunks.size(), static_cast<size_t>(kRuns));
  for (const ChunkRecords& r : chunks) {
    EXPECT_TRUE(r.parsed);
    EXPECT_EQ(r.surfaces.size(), 1u);
  }
}

}  // namespace
}  // namespace lumagrid::emulator::test
