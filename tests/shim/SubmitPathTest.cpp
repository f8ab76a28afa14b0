// The queue-submit paths, the fence pool and the timestamp queries on lavapipe through the real loader,
// with a recorder spliced in below the layer in place of vkQueueSubmit, while a TSTREAM client captures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/QueueSubmitFencePool.h"
#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "core/plugins/gputgl/shim/VkInfo.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryHooks.h"
#include "tests/shim/FakeGpuScopeDriver.h"
#include "tests/shim/LayerServerFixture.h"

// The CPU driver's own leaks and races are not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its name, hence the C linkage, the default visibility and the
  // used attribute. The pattern is matched against the module in the leak's stack, which needs the
  // library to be still loaded when leaks are reported.
  return "leak:libvulkan_lvp.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // ThreadSanitizer's hook works the same way, with "race:" in place of "leak:".
  return "race:libvulkan_lvp.so\n";
}

namespace lumagrid::testing {
namespace {

using namespace TglShimEntry;

// One vkQueueSubmit down-call as the driver saw it, one entry per submit info.
struct SeenSubmit {
  std::vector<VkCommandBuffer> buffers;
  std::vector<VkSemaphore> waits;
  // Runs parallel to waits: stages[i] is the stage mask of waits[i].
  std::vector<VkPipelineStageFlags> stages;
  std::vector<VkSemaphore> signals;
  // A down-call has one fence for all its submit infos, so entries from the same call carry the
  // same one.
  VkFence fence = VK_NULL_HANDLE;
};

struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SeenSubmit> seen;
  int failAt = -1;  // the down-call (counted from 0) that fails instead of reaching the driver
  std::function<void()> onFail;  // runs in the failing down-call
  int calls = 0;
  bool holdWaits = false;  // the layer's fence waits hold until this is cleared
  int heldWaits = 0;
  // Sees each of the layer's single-fence waits first; true: the wait returns *result instead.
  std::function<bool(VkFence, VkResult*)> onWait;
  std::vector<std::vector<VkCommandBuffer>> frees;  // one entry per vkFreeCommandBuffers down-call
  std::vector<VkCommandPool> destroyedPools;
};
Recorder g_recorder;

VKAPI_ATTR VkResult VKAPI_CALL RecordQueueSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo* submits,
                                                 VkFence fence) {
  {
    std::unique_lock<std::mutex> lock(g_recorder.mutex);
    if (g_recorder.calls++ == g_recorder.failAt) {
      std::function<void()> onFail = g_recorder.onFail;
      lock.unlock();
      if (onFail) onFail();
      return VK_ERROR_DEVICE_LOST;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const VkSubmitInfo& s = submits[i];
      SeenSubmit seen;
      seen.buffers.assign(s.pCommandBuffers, s.pCommandBuffers + s.commandBufferCount);
      seen.waits.assign(s.pWaitSemaphores, s.pWaitSemaphores + s.waitSemaphoreCount);
      seen.stages.assign(s.pWaitDstStageMask, s.pWaitDstStageMask + s.waitSemaphoreCount);
      seen.signals.assign(s.pSignalSemaphores, s.pSignalSemaphores + s.signalSemaphoreCount);
      seen.fence = fence;
      g_recorder.seen.push_back(seen);
    }
  }
  return vkQueueSubmit(queue, count, submits, fence);
}

VKAPI_ATTR void VKAPI_CALL RecordFreeCommandBuffers(VkDevice device, VkCommandPool pool, uint32_t count,
                                                    const VkCommandBuffer* buffers) {
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    // One inner vector per call lets a test tell one call that frees three buffers from three
    // calls that free one each.
    g_recorder.frees.emplace_back(buffers, buffers + count);
  }
  vkFreeCommandBuffers(device, pool, count, buffers);
}

VKAPI_ATTR void VKAPI_CALL RecordDestroyCommandPool(VkDevice device, VkCommandPool pool,
                                                    const VkAllocationCallbacks* allocator) {
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.destroyedPools.push_back(pool);
  }
  vkDestroyCommandPool(device, pool, allocator);
}

// The layer's own fence waits (the pool thread's among them); the test's go to the loader directly.
VKAPI_ATTR VkResult VKAPI_CALL HoldingWaitForFences(VkDevice device, uint32_t count, const VkFence* fences,
                                                    VkBool32 waitAll, uint64_t timeout) {
  std::function<bool(VkFence, VkResult*)> onWait;
  {
    std::unique_lock<std::mutex> lock(g_recorder.mutex);
    if (g_recorder.holdWaits) {
      ++g_recorder.heldWaits;
      g_recorder.changed.notify_all();
      g_recorder.changed.wait(lock, [] { return !g_recorder.holdWaits; });
    }
    onWait = g_recorder.onWait;
  }
  VkResult result = VK_SUCCESS;
  if (onWait && count == 1 && onWait(fences[0], &result)) return result;
  return vkWaitForFences(device, count, fences, waitAll, timeout);
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL RecordingGetDeviceProcAddr(VkDevice device, const char* name) {
  const std::string n = name;
  if (n == "vkWaitForFences") return reinterpret_cast<PFN_vkVoidFunction>(&HoldingWaitForFences);
  if (n == "vkQueueSubmit") return reinterpret_cast<PFN_vkVoidFunction>(&RecordQueueSubmit);
  if (n == "vkFreeCommandBuffers") return reinterpret_cast<PFN_vkVoidFunction>(&RecordFreeCommandBuffers);
  if (n == "vkDestroyCommandPool") return reinterpret_cast<PFN_vkVoidFunction>(&RecordDestroyCommandPool);
  return vkGetDeviceProcAddr(device, name);
}

// The fields of one timing token, with begin and end in nanoseconds on the same clock as NowNanos.
struct Timing {
  uint32_t callIndex = 0;
  VkCommandBuffer buffer = VK_NULL_HANDLE;
  uint64_t begin = 0;
  uint64_t end = 0;
};

class SubmitPathTest : public LayerServerTest {
 protected:
  void SetUp() override {
    // Set before the instance is created, because the loader chooses its drivers from the
    // environment.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("NODEVICE_SELECT", "1", 1);
    // Resident to the end, so that the leak checker can tell the driver's leaks from ours.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    LayerServerTest::SetUp();

    VkApplicationInfo app = VkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo instanceInfo = VkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &app;
    ASSERT_EQ(vkCreateInstance(&instanceInfo, nullptr, &instance_), VK_SUCCESS);
    uint32_t count = 1;
    // With room for one device and more present, the call returns VK_INCOMPLETE, which is
    // positive; only errors are negative, hence the comparison with 0.
    ASSERT_GE(vkEnumeratePhysicalDevices(instance_, &count, &physical_), 0);
    ASSERT_EQ(count, 1u);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = VkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo = VkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    ASSERT_EQ(vkCreateDevice(physical_, &deviceInfo, nullptr, &device_), VK_SUCCESS);

    // The layer's view: its tables over the loader's, the queue fetched, the device's queries.
    initInstanceTable(instance_, &vkGetInstanceProcAddr, g_trvInstanceTableMap);
    // This lookup is what puts the recorders below the layer; the instance table above gets the
    // loader's own.
    initDeviceTable(device_, &RecordingGetDeviceProcAddr, g_trvDeviceTableMap);
    vkGetDeviceQueue(device_, 0, 0, &queue_);
    // Called after the real function, because only then does queue_ hold a handle.
    PostVkGetDeviceQueue(true, device_, 0, 0, &queue_);
    TglQueries::OnDeviceCreated(physical_, device_);

    VkCommandPoolCreateInfo poolInfo = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Lets a single buffer be reset or begun again; without the flag only the whole pool can be
    // reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    ASSERT_EQ(vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_), VK_SUCCESS);
  }

  void TearDown() override {
    ReleaseWaits();
    TGLGpuScope::SetEnvironment({});
    if (device_ != VK_NULL_HANDLE) {
      vkDeviceWaitIdle(device_);
      ReleaseDeviceSubmitState(device_);
      for (VkSemaphore s : semaphores_) vkDestroySemaphore(device_, s, nullptr);
      for (VkFence f : fences_) vkDestroyFence(device_, f, nullptr);
      for (VkEvent e : events_) vkDestroyEvent(device_, e, nullptr);
      vkDestroyCommandPool(device_, pool_, nullptr);
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
    LayerServerTest::TearDown();
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.seen.clear();
    g_recorder.failAt = -1;
    g_recorder.onFail = nullptr;
    g_recorder.onWait = nullptr;
    g_recorder.calls = 0;
    g_recorder.heldWaits = 0;
    g_recorder.frees.clear();
    g_recorder.destroyedPools.clear();
  }

  // Returns once the cache reports the capturing state. The server handles the token on its own
  // thread, so a submission made right after sending could still take the path without capture.
  void StartCapture() {
    Connect(client_);
    ASSERT_TRUE(client_.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));
    ASSERT_TRUE(WaitForState(TGLCapturing));
  }

  // Allocated as the application's hook sees it; `waitFor`, when given, holds the buffer on the GPU
  // until the host sets the event.
  VkCommandBuffer Buffer(VkEvent waitFor = VK_NULL_HANDLE, VkCommandPool pool = VK_NULL_HANDLE) {
    VkCommandBufferAllocateInfo info = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    info.commandPool = pool != VK_NULL_HANDLE ? pool : pool_;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkAllocateCommandBuffers(device_, &info, &buffer), VK_SUCCESS);
    // The hook follows the allocation because it needs the new handle.
    PostVkAllocateCommandBuffers(true, device_, &info, &buffer, VK_SUCCESS);
    VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    EXPECT_TRUE(PreVkBeginCommandBuffer(buffer, &begin));
    // The real call is an argument of the hook, so it runs first and its result is what the hook
    // receives.
    PostVkBeginCommandBuffer(true, buffer, &begin, vkBeginCommandBuffer(buffer, &begin));
    if (waitFor != VK_NULL_HANDLE) {
      // The host stage has to be the source because the event is set with vkSetEvent and not by a
      // command on the GPU.
      vkCmdWaitEvents(buffer, 1, &waitFor, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                      nullptr, 0, nullptr, 0, nullptr);
    }
    // Has to come before the real call, since a command buffer takes no more commands once it has
    // ended.
    EXPECT_TRUE(PreVkEndCommandBuffer(buffer));
    EXPECT_EQ(vkEndCommandBuffer(buffer), VK_SUCCESS);
    return buffer;
  }

  // A zero-flag object of the device, destroyed at tear-down.
  template <typename Handle, typename Info>
  Handle Make(VkResult (*create)(VkDevice, const Info*, const VkAllocationCallbacks*, Handle*), VkStructureType type,
              std::vector<Handle>* keep) {
    // Info and Handle are deduced from the signature of the create function, so the structure type
    // passed in must belong to that Info.
    const Info info = VkInfo<Info>(type);
    Handle handle = VK_NULL_HANDLE;
    EXPECT_EQ(create(device_, &info, nullptr, &handle), VK_SUCCESS);
    // The list, not the caller, owns the object from here on; a test that destroyed it as well
    // would destroy it twice.
    keep->push_back(handle);
    return handle;
  }
  VkSemaphore Semaphore() { return Make(vkCreateSemaphore, VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &semaphores_); }
  VkFence Fence() { return Make(vkCreateFence, VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, &fences_); }
  VkEvent Event() { return Make(vkCreateEvent, VK_STRUCTURE_TYPE_EVENT_CREATE_INFO, &events_); }

  // The layer's next fence wait holds, and with it the pool's thread, until ReleaseWaits.
  void HoldWaits() {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.holdWaits = true;
  }
  void WaitUntilAWaitIsHeld() {
    std::unique_lock<std::mutex> lock(g_recorder.mutex);
    g_recorder.changed.wait(lock, [] { return g_recorder.heldWaits > 0; });
  }
  void ReleaseWaits() {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.holdWaits = false;
    g_recorder.changed.notify_all();
  }

  static VkSubmitInfo One(const VkCommandBuffer* buffer) {
    VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    info.commandBufferCount = 1;
    info.pCommandBuffers = buffer;
    return info;
  }

  // Calls the layer's replacement, not vkQueueSubmit. The call index is any number the test picks;
  // it comes back in the timing tokens and ties them to this submission.
  VkResult Submit(uint32_t callIndex, const std::vector<VkSubmitInfo>& infos, VkFence fence) {
    return ReplaceVkQueueSubmit(callIndex, queue_, uint32_t(infos.size()), infos.data(), fence);
  }

  // Returns a copy made under the lock, so the caller can compare it at leisure while other
  // threads record.
  std::vector<SeenSubmit> Seen() {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    return g_recorder.seen;
  }

  // Looked up afresh each time, because the pool is not there from the start: after a submission
  // that goes straight down this still gives null.
  QueueSubmitFencePool* Pool() { return FindFencePool(device_); }

  // The next `count` command-buffer timing tokens, other tokens skipped.
  std::vector<Timing> ReadTimings(size_t count) {
    std::vector<Timing> timings;
    while (timings.size() < count) {
      Token token;
      // A missing token ends the loop with a recorded failure, so the result can hold fewer than
      // count entries.
      if (client_.ReadToken(&token, 10000) != TStreamClient::ReadStatus::kToken) {
        ADD_FAILURE() << "only " << timings.size() << " of " << count << " timing tokens arrived";
        break;
      }
      if (token.header.id != TSTREAM_VK_PROFILER_COMMAND_BUFFER_TIMING) continue;
      EXPECT_EQ(token.header.instance, uint32_t(getpid()));
      uint32_t size = 0;
      uint64_t buffer = 0;
      Timing timing;
      // The payload is a 4-byte size, a 4-byte call index and three 8-byte values: 4 + 4 + 3 * 8 =
      // 32, the value the size field itself must hold.
      EXPECT_TRUE(token.Field(0, &size) && token.Field(4, &timing.callIndex) && token.Field(8, &buffer) &&
                  token.Field(16, &timing.begin) && token.Field(24, &timing.end));
      EXPECT_EQ(size, 32u);
      // A command buffer handle is a pointer, so the 64-bit number turns back into the handle the
      // test submitted.
      timing.buffer = reinterpret_cast<VkCommandBuffer>(buffer);
      timings.push_back(timing);
    }
    return timings;
  }

  FakeGpuScopeDriver driver_;  // installed by the tests that need a GPU scope; outlives TearDown
  // Destroyed with the fixture, after TearDown, so the server is stopped while this end is still
  // open.
  TStreamClient client_;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::vector<VkSemaphore> semaphores_;
  std::vector<VkFence> fences_;
  std::vector<VkEvent> events_;
};

// Built from microseconds, so the value moves in steps of 1000.
uint64_t NowNanos() { return TimeOfDayMicros() * 1000; }

// Three submit infos linked by semaphores go through the layer in one call. The recorder then
// shows how they were split, which fence went with which part, and that the links between them
// survived.
TEST_F(SubmitPathTest, WithoutClockControlEachBufferGoesDownAloneBetweenTwoMarkers) {
  Cache()->SetDcvsControl(false);
  StartCapture();
  const VkCommandBuffer b1 = Buffer(), b2 = Buffer(), b3 = Buffer();
  const VkSemaphore a = Semaphore(), b = Semaphore(), c = Semaphore(), d = Semaphore();
  // `a` is signalled by work the layer never sees.
  VkSubmitInfo signalA = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  signalA.signalSemaphoreCount = 1;
  signalA.pSignalSemaphores = &a;
  // Goes to the loader's exported function and so past the recorder, which keeps this call out of
  // the count of six below.
  ASSERT_EQ(vkQueueSubmit(queue_, 1, &signalA, VK_NULL_HANDLE), VK_SUCCESS);

  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  const VkCommandBuffer first[] = {b1, b2};
  std::vector<VkSubmitInfo> infos(3, VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO));
  infos[0].waitSemaphoreCount = 1, infos[0].pWaitSemaphores = &a, infos[0].pWaitDstStageMask = &stage;
  infos[0].commandBufferCount = 2, infos[0].pCommandBuffers = first;
  infos[0].signalSemaphoreCount = 1, infos[0].pSignalSemaphores = &b;
  // No buffers: still waits and signals, in its place.
  infos[1].waitSemaphoreCount = 1, infos[1].pWaitSemaphores = &b, infos[1].pWaitDstStageMask = &stage;
  infos[1].signalSemaphoreCount = 1, infos[1].pSignalSemaphores = &c;
  infos[2].waitSemaphoreCount = 1, infos[2].pWaitSemaphores = &c, infos[2].pWaitDstStageMask = &stage;
  infos[2].commandBufferCount = 1, infos[2].pCommandBuffers = &b3;
  infos[2].signalSemaphoreCount = 1, infos[2].pSignalSemaphores = &d;
  const VkFence appFence = Fence();
  const uint64_t before = NowNanos();
  ASSERT_EQ(Submit(4242, infos, appFence), VK_SUCCESS);
  ASSERT_EQ(vkWaitForFences(device_, 1, &appFence, VK_TRUE, UINT64_MAX), VK_SUCCESS);

  const std::vector<SeenSubmit> seen = Seen();
  // The infos hold 2, 0 and 1 buffers: a marker, b1, b2, the empty info, b3 and a marker make six
  // down-calls.
  ASSERT_EQ(seen.size(), 6u);
  const VkCommandBuffer marker = Pool()->GetMarkerCommandBuffer();
  ASSERT_NE(marker, VK_NULL_HANDLE);
  using Buffers = std::vector<VkCommandBuffer>;
  using Semaphores = std::vector<VkSemaphore>;
  // Read the three arrays by column. The first info is split in two: b1 takes its wait on a and b2
  // its signal of b, so later work still starts only after both buffers.
  const Buffers expectedBuffers[] = {{marker}, {b1}, {b2}, {}, {b3}, {marker}};
  const Semaphores expectedWaits[] = {{}, {a}, {}, {b}, {c}, {}};
  const Semaphores expectedSignals[] = {{}, {}, {b}, {c}, {d}, {}};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].buffers, expectedBuffers[i]);
    EXPECT_EQ(seen[i].waits, expectedWaits[i]);
    // A down-call without waits must have no stage masks either.
    EXPECT_EQ(seen[i].stages, std::vector<VkPipelineStageFlags>(expectedWaits[i].size(), stage));
    EXPECT_EQ(seen[i].signals, expectedSignals[i]);
  }
  // Four pool fences, one per buffer and one for the first marker; none on the pass-through; the
  // application's fence on the last marker.
  const std::set<VkFence> poolFences = {seen[0].fence, seen[1].fence, seen[2].fence, seen[4].fence};
  // A set drops duplicates, so a size of four shows that the fences all differ.
  EXPECT_EQ(poolFences.size(), 4u);
  EXPECT_EQ(poolFences.count(VK_NULL_HANDLE), 0u);
  EXPECT_EQ(poolFences.count(appFence), 0u);
  EXPECT_EQ(seen[3].fence, VK_NULL_HANDLE);
  EXPECT_EQ(seen[5].fence, appFence);

  // One timing per application buffer, each the span between two observed completions.
  std::vector<Timing> timings = ReadTimings(3);
  // Taken after the tokens have been read, so it bounds the end times, as before bounds the begin
  // times.
  const uint64_t after = NowNanos();
  std::set<VkCommandBuffer> timed;
  for (const Timing& t : timings) {
    EXPECT_EQ(t.callIndex, 4242u);
    EXPECT_LE(t.begin, t.end);
    EXPECT_GE(t.begin, before);
    EXPECT_LE(t.end, after);
    timed.insert(t.buffer);
  }
  // Three tokens and three distinct buffers mean one timing each. The order of arrival is not
  // checked.
  EXPECT_EQ(timed, (std::set<VkCommandBuffer>{b1, b2, b3}));
  // A fence that is still pending is not in the free list, so the count means something only once
  // the pool is idle.
  ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
  EXPECT_EQ(Pool()->FreeFenceCount(), 4u) << "every pool fence comes back";
}

// Submits the same buffer twice with timestamps instead of markers and compares the converted
// times with the CPU clock. The second round also shows whether the pool reuses its fence.
TEST_F(SubmitPathTest, WithClockControlTimestampsMatchTheCpuClockAndAPoolFenceIsReused) {
  Cache()->SetDcvsControl(true);
  TglQueries* queries = TglQueries::GetQueries(device_);
  ASSERT_NE(queries, nullptr);
  queries->SynchronizeClocks();
  ASSERT_NE(queries->GetClockOffset(), 0u);
  ASSERT_EQ(Seen().size(), 1u) << "the synchronisation's own submission";
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    // Removes the synchronisation's entry, so that the count of two at the end covers just the two
    // rounds.
    g_recorder.seen.clear();
  }
  StartCapture();
  const VkCommandBuffer buffer = Buffer();
  ASSERT_NE(queries->Find(buffer), nullptr);

  // The 32-bit float product is coarse: one unit in the last place at the size of the tick count
  // (lavapipe's ticks are monotonic-clock nanoseconds) on each side, plus the submission latency the
  // synchronisation cannot see.
  timespec monotonic{};
  clock_gettime(CLOCK_MONOTONIC, &monotonic);
  const double ticks = double(monotonic.tv_sec) * 1e9 + double(monotonic.tv_nsec);
  // A 32-bit float has 23 fraction bits, so near 1e15 ticks, where ilogb gives 49, neighbouring
  // values are 2^26 = 67108864 apart. Twice that plus the 20 ms allowance is a tolerance of
  // 154217728 ns.
  const uint64_t tolerance = uint64_t(2 * std::ldexp(1.0, std::ilogb(ticks) - 23)) + 20000000;

  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffer;
  // The buffer can be submitted again without being recorded anew, because the first round has
  // completed by then.
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const uint64_t before = NowNanos();
    ASSERT_EQ(Submit(100 + round, {info}, VK_NULL_HANDLE), VK_SUCCESS);
    const std::vector<Timing> timings = ReadTimings(1);
    const uint64_t after = NowNanos();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].callIndex, 100 + round);
    EXPECT_EQ(timings[0].buffer, buffer);
    EXPECT_LE(timings[0].begin, timings[0].end);
    // The tolerance is added here rather than subtracted from the other side, so the unsigned
    // values cannot wrap below zero.
    EXPECT_GE(timings[0].begin + tolerance, before);
    EXPECT_LE(timings[0].end, after + tolerance);
    // Without this wait the second round could start before the first fence is back, and the pool
    // would need another one.
    ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
    EXPECT_EQ(Pool()->FreeFenceCount(), 1u);
  }
  const std::vector<SeenSubmit> seen = Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].buffers, std::vector<VkCommandBuffer>{buffer}) << "submitted as the application made it";
  EXPECT_NE(seen[0].fence, VK_NULL_HANDLE);
  EXPECT_EQ(seen[1].fence, seen[0].fence) << "the first pool fence came back and was reused";
}

// Neither StartCapture nor a GPU scope is used here, so one down-call with the application's own
// buffer and fence is expected.
TEST_F(SubmitPathTest, NeitherCaptureNorGpuScopeGoesStraightDown) {
  Cache()->SetDcvsControl(false);
  const VkCommandBuffer buffer = Buffer();
  const VkFence fence = Fence();
  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &buffer;
  ASSERT_EQ(Submit(1, {info}, fence), VK_SUCCESS);
  const std::vector<SeenSubmit> seen = Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].buffers, std::vector<VkCommandBuffer>{buffer});
  EXPECT_EQ(seen[0].fence, fence);
  // This path does not even create the fence pool.
  EXPECT_EQ(Pool(), nullptr);
}

TEST_F(SubmitPathTest, PresentMarksAFrameOnlyForAQueueOfAKnownDevice) {
  // GetDeviceState needs a registered device; the matching call at the end removes it again.
  Cache()->RegisterDevice(device_);
  TGLStateCache::StatePerContext before, after;
  ASSERT_TRUE(Cache()->GetDeviceState(device_, &before));
  // A made-up handle. It goes only to the hooks, not to a real Vulkan call.
  VkQueue unknown = H<VkQueue>(0x9999);
  for (VkQueue queue : {unknown, queue_}) {
    ASSERT_TRUE(PreVkQueuePresentKHR(queue));
    PostVkQueuePresentKHR(true, queue, nullptr, VK_ERROR_OUT_OF_DATE_KHR);  // whatever the result
  }
  ASSERT_TRUE(Cache()->GetDeviceState(device_, &after));
  // Two presents were reported, and only the one on queue_ counts.
  EXPECT_EQ(after.frameNumber, before.frameNumber + 1);
  Cache()->UnregisterDevice(device_);
}

// A failed down-call leaves nothing that anyone would wait for: the application's fence can be reset
// and destroyed, its buffer begun again, and the pool's fences are free again.
struct FailureCase {
  const char* name;
  // Chooses the path: true submits the buffers as given, false splits them up between markers.
  bool dcvs;
  // Whether the application passes a fence of its own. With clock control the pool needs its own
  // fence only when there is none.
  bool appFence;
  int failAt;  // down-call that fails
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SubmitFailureTest : public SubmitPathTest, public ::testing::WithParamInterface<FailureCase> {};

// Lets one chosen down-call fail, then checks that the pool, the monitors and the hooks that wait
// for submitted work all behave as if nothing were outstanding.
TEST_P(SubmitFailureTest, LeavesNothingPending) {
  const FailureCase& param = GetParam();
  // Supplies the GPU-scope functions that lavapipe does not offer, before the scope is fetched and
  // enabled.
  driver_.Install();
  Cache()->SetDcvsControl(param.dcvs);
  StartCapture();
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->EnableGpuScopeApi(1);
  const VkCommandBuffer b1 = Buffer(), b2 = Buffer();
  const VkCommandBuffer buffers[] = {b1, b2};
  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 2;
  info.pCommandBuffers = buffers;
  const VkFence fence = param.appFence ? Fence() : VK_NULL_HANDLE;
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    // The count runs from the start of the test, so a recorded submission made before this point
    // would shift which one fails.
    g_recorder.failAt = param.failAt;
  }
  EXPECT_EQ(Submit(7, {info}, fence), VK_ERROR_DEVICE_LOST) << "the first failure is the result";

  ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
  EXPECT_EQ(Pool()->PendingCount(), 0u);
  EXPECT_FALSE(scope->IsCmdBufferActive(b1));
  EXPECT_FALSE(scope->IsCmdBufferActive(b2));
  // These hooks wait for outstanding work, so anything left pending would block them. On a thread
  // of their own, a hang becomes a failed ten-second wait.
  auto returned = std::async(std::launch::async, [&] {
    VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    PreVkBeginCommandBuffer(b1, &begin);
    if (fence != VK_NULL_HANDLE) {
      PreVkResetFences(device_, 1, &fence);
      // Only the hook is called. The real fence stays alive, because TearDown destroys it through
      // fences_.
      PreVkDestroyFence(device_, fence, nullptr);
    }
  });
  EXPECT_EQ(returned.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Pool fences of submissions that never went down are free again, the others once handled.
  const size_t made = param.dcvs ? (param.appFence ? 0 : 1) : 3;
  EXPECT_EQ(Pool()->FreeFenceCount(), made);
  scope->DisableGpuScopeApi();
}

// The last number in a case is the down-call that fails. Without clock control, 0 is the first
// marker, 1 is b1 and 2 is b2; with clock control both buffers go down together as call 0.
INSTANTIATE_TEST_SUITE_P(Cases, SubmitFailureTest,
                         ::testing::Values(FailureCase{"ClockControlApplicationFence", true, true, 0},
                                           FailureCase{"ClockControlPoolFence", true, false, 0},
                                           FailureCase{"MarkerFails", false, true, 0},
                                           FailureCase{"SecondBufferFails", false, true, 2}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The application resets and destroys a fence while the pool's thread waits on it: both return once
// the work is done, and the pool never waits on a fence that is gone.
TEST_F(SubmitPathTest, ResetAndDestroyOfAFenceThePoolWaitsOnReturnOnceItSignals) {
  // On this path the pool's thread waits on the application's own fence, which is the situation
  // the test needs.
  Cache()->SetDcvsControl(true);
  StartCapture();
  const VkEvent release = Event();
  // The buffer waits on the GPU until the event is set, so the fence is still unsignalled when
  // Submit returns.
  const VkCommandBuffer held = Buffer(release);
  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &held;
  const VkFence fence = Fence();
  ASSERT_EQ(Submit(9, {info}, fence), VK_SUCCESS);

  // The hook blocks until the fence signals, so it needs its own thread while this one sets the
  // event that lets the work finish.
  auto reset = std::async(std::launch::async, [&] {
    PreVkResetFences(device_, 1, &fence);
    EXPECT_EQ(Pool()->PendingCount(), 0u) << "reset only once the pool is done with the fence";
    // A fence may not be reset while submitted work still uses it, so the real call comes after
    // the hook has returned.
    vkResetFences(device_, 1, &fence);
  });
  ASSERT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
  ASSERT_EQ(reset.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ReadTimings(1);

  // The event is put back so that the same buffer blocks again. This is allowed now because the
  // first submission has finished.
  ASSERT_EQ(vkResetEvent(device_, release), VK_SUCCESS);
  ASSERT_EQ(Submit(10, {info}, fence), VK_SUCCESS);
  auto destroy = std::async(std::launch::async, [&] {
    PreVkDestroyFence(device_, fence, nullptr);
    EXPECT_EQ(Pool()->PendingCount(), 0u);
  });
  ASSERT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
  ASSERT_EQ(destroy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Buffers are freed on the application's thread, in one down-call, once the monitor of the one still
// running has been read; on both paths, so that the pool's thread never reads a freed buffer.
class FreeWhileMonitoredTest : public SubmitPathTest, public ::testing::WithParamInterface<bool> {};

// Frees three buffers while the middle one is still held on the GPU, and checks that the hook
// waits for it and then passes them all down together.
TEST_P(FreeWhileMonitoredTest, WaitsForTheUnreadMonitorThenFreesAllAtOnce) {
  driver_.Install();
  // The parameter picks the submit path; the expectations are the same for both.
  Cache()->SetDcvsControl(GetParam());
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->EnableGpuScopeApi(1);
  const VkEvent release = Event();
  // Only the held buffer is submitted. It stands between two idle ones to show that a busy buffer
  // does not split the list.
  const VkCommandBuffer idle1 = Buffer(), held = Buffer(release), idle2 = Buffer();
  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &held;
  // No capture is running here, so the enabled GPU scope alone makes the layer monitor the
  // submission.
  ASSERT_EQ(Submit(11, {info}, VK_NULL_HANDLE), VK_SUCCESS);
  ASSERT_TRUE(scope->IsCmdBufferActive(held));

  const VkCommandBuffer all[] = {idle1, held, idle2};
  auto freed = std::async(std::launch::async, [&] {
    // False tells the caller not to make the real call, as a second free of the same buffers would
    // be an error.
    EXPECT_FALSE(PreVkFreeCommandBuffers(device_, pool_, 3, all)) << "the hook frees them itself";
    EXPECT_FALSE(scope->IsCmdBufferActive(held));
  });
  ASSERT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
  ASSERT_EQ(freed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(TglQueries::GetQueries(device_)->Find(held), nullptr) << "its queries went back";
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    // One inner vector means one down-call, and its order must be that of the application's list.
    EXPECT_EQ(g_recorder.frees, (std::vector<std::vector<VkCommandBuffer>>{{idle1, held, idle2}}));
  }
  scope->DisableGpuScopeApi();
}

// Bool() yields false and true, so the test runs once on each submit path.
INSTANTIATE_TEST_SUITE_P(Paths, FreeWhileMonitoredTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithClockControl" : "WithoutClockControl";
                         });

// A pool whose buffer has an unread monitor is destroyed by the application's own call, once read.
TEST_F(SubmitPathTest, PoolDestroyWaitsForAnUnreadMonitor) {
  driver_.Install();
  Cache()->SetDcvsControl(true);
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->EnableGpuScopeApi(1);
  VkCommandPoolCreateInfo poolInfo = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  VkCommandPool pool = VK_NULL_HANDLE;
  // A pool of its own, because TearDown destroys pool_ and this one is destroyed within the test.
  ASSERT_EQ(vkCreateCommandPool(device_, &poolInfo, nullptr, &pool), VK_SUCCESS);
  const VkEvent release = Event();
  const VkCommandBuffer held = Buffer(release, pool);
  VkSubmitInfo info = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  info.commandBufferCount = 1;
  info.pCommandBuffers = &held;
  ASSERT_EQ(Submit(12, {info}, VK_NULL_HANDLE), VK_SUCCESS);

  auto destroyed = std::async(std::launch::async, [&] {
    // True leaves the real call to the caller, unlike the hook for freeing buffers, which makes it
    // itself.
    EXPECT_TRUE(PreVkDestroyCommandPool(device_, pool, nullptr)) << "the application's call destroys it";
    EXPECT_FALSE(scope->IsCmdPoolActive(pool));
    // Taken from the layer's table so that the call reaches the recorder; vkDestroyCommandPool
    // called directly would go past it.
    const auto destroy = NextDeviceFunction(device_, &VkLayerDispatchTable::DestroyCommandPool, "vkDestroyCommandPool");
    destroy(device_, pool, nullptr);
    PostVkDestroyCommandPool(true, device_, pool, nullptr);
  });
  ASSERT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(TglQueries::GetQueries(device_)->Find(held), nullptr) << "the pool's buffers gave their queries back";
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    EXPECT_EQ(g_recorder.destroyedPools, std::vector<VkCommandPool>{pool});
  }
  scope->DisableGpuScopeApi();
}

// Handles are no order: when the pool's thread falls behind and finds several submissions complete,
// it handles them in the order they were submitted, whatever their fences' handles.
TEST_F(SubmitPathTest, CompletedFencesAreHandledInSubmissionOrderNotHandleOrder) {
  Cache()->SetDcvsControl(true);
  StartCapture();
  const VkCommandBuffer b0 = Buffer(), b1 = Buffer(), b2 = Buffer();
  const VkFence f1 = Fence(), f2 = Fence();
  const VkFence lower = std::min(f1, f2), higher = std::max(f1, f2);

  HoldWaits();
  ASSERT_EQ(Submit(100, {One(&b0)}, VK_NULL_HANDLE), VK_SUCCESS);
  WaitUntilAWaitIsHeld();  // the thread is busy with the first submission
  ASSERT_EQ(Submit(101, {One(&b1)}, higher), VK_SUCCESS);
  ASSERT_EQ(Submit(102, {One(&b2)}, lower), VK_SUCCESS);
  const VkFence both[] = {higher, lower};
  ASSERT_EQ(vkWaitForFences(device_, 2, both, VK_TRUE, UINT64_MAX), VK_SUCCESS);
  ReleaseWaits();

  const std::vector<Timing> timings = ReadTimings(3);
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(timings[0].callIndex, 100u);
  EXPECT_EQ(timings[1].callIndex, 101u);
  EXPECT_EQ(timings[2].callIndex, 102u);
  EXPECT_EQ(timings[1].buffer, b1);
}

// A wait that ends just before its fence completes lets the thread find a later submission complete
// first; the older one has completed by then too, and goes first.
TEST_F(SubmitPathTest, AnOlderFenceThatCompletesJustAfterItsWaitEndedStillGoesFirst) {
  Cache()->SetDcvsControl(true);
  StartCapture();
  const VkEvent release = Event();
  const VkCommandBuffer held = Buffer(release), after = Buffer();
  const VkFence older = Fence(), newer = Fence();
  ASSERT_EQ(Submit(200, {One(&held)}, older), VK_SUCCESS);  // the pool's thread waits on it in rounds
  ASSERT_EQ(Submit(201, {One(&after)}, newer), VK_SUCCESS);
  std::atomic<bool> armed{true};
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.onWait = [&, this](VkFence fence, VkResult* result) {
      if (fence != older || !armed.exchange(false)) return false;
      // Both complete while this wait is about to report that its time ran out.
      EXPECT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
      const VkFence both[] = {older, newer};
      EXPECT_EQ(vkWaitForFences(device_, 2, both, VK_TRUE, UINT64_MAX), VK_SUCCESS);
      *result = VK_TIMEOUT;
      return true;
    };
  }
  const std::vector<Timing> timings = ReadTimings(2);
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_FALSE(armed.load());
  EXPECT_EQ(timings[0].callIndex, 200u);
  EXPECT_EQ(timings[1].callIndex, 201u);
}

// The path without clock control times buffers by their fences and begins no queue monitor: an
// unmonitored buffer costs the driver nothing.
TEST_F(SubmitPathTest, WithoutClockControlAnUnmonitoredBufferMakesNoMonitorCall) {
  driver_.Install();
  Cache()->SetDcvsControl(false);
  const VkCommandBuffer recordedBefore = Buffer();  // before the enable: no monitor of its own
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->EnableGpuScopeApi(1);
  driver_.TakeCalls();
  const VkFence fence = Fence();
  ASSERT_EQ(Submit(3, {One(&recordedBefore)}, fence), VK_SUCCESS);
  ASSERT_EQ(vkWaitForFences(device_, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
  ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
  EXPECT_EQ(driver_.TakeCalls(), std::vector<std::string>{});
  scope->DisableGpuScopeApi();
}

// The finish token of a disable that a failed submission completes goes out once the pool's lock
// is free: sending may wait up to the send time-out and takes the layer lock.
struct Probe {
  std::mutex mutex;
  QueueSubmitFencePool* pool = nullptr;
  std::vector<std::future<void>> lockers;  // kept until the test ends, however long they wait
  int finishes = 0;
  int finishesUnderThePoolLock = 0;
};
Probe g_probe;

bool ProbePoolLock(const TSTREAMHeader* header, const void*, uint32_t, const void*, uint32_t) {
  if (header->id != TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED) return true;
  std::lock_guard<std::mutex> lock(g_probe.mutex);
  ++g_probe.finishes;
  QueueSubmitFencePool* pool = g_probe.pool;
  g_probe.lockers.push_back(std::async(std::launch::async, [pool] {
    pool->Lock();
    pool->Unlock();
  }));
  if (g_probe.lockers.back().wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    ++g_probe.finishesUnderThePoolLock;
  }
  return true;
}

TEST_F(SubmitPathTest, AFailedSubmissionSendsTheFinishOnlyOnceThePoolLockIsFree) {
  driver_.Install();
  Cache()->SetDcvsControl(true);
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  scope->EnableGpuScopeApi(1);
  const VkCommandBuffer monitored = Buffer();
  ASSERT_EQ(Submit(1, {One(&monitored)}, VK_NULL_HANDLE), VK_SUCCESS);  // makes the pool
  ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
  g_probe.pool = Pool();
  TGLGpuScope::SetEnvironment({&ProbePoolLock, nullptr});
  {
    std::lock_guard<std::mutex> lock(g_recorder.mutex);
    g_recorder.failAt = g_recorder.calls;
    g_recorder.onFail = [scope] { scope->DisableGpuScopeApi(); };  // the client's disable meanwhile
  }
  EXPECT_EQ(Submit(2, {One(&monitored)}, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
  std::lock_guard<std::mutex> lock(g_probe.mutex);
  EXPECT_EQ(g_probe.finishes, 1);
  EXPECT_EQ(g_probe.finishesUnderThePoolLock, 0);
  for (auto& locker : g_probe.lockers) locker.wait();
  g_probe.lockers.clear();
}

// A disable that the client asked for while the application never presents is applied by the next
// submission, which gets no monitor; the finish goes out once the monitors in flight are read.
std::mutex g_finishMutex;
int g_finishes = 0;
bool CountFinishes(const TSTREAMHeader* header, const void*, uint32_t, const void*, uint32_t) {
  std::lock_guard<std::mutex> lock(g_finishMutex);
  if (header->id == TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED) ++g_finishes;
  return true;
}
int Finishes() {
  std::lock_guard<std::mutex> lock(g_finishMutex);
  return g_finishes;
}

TEST_F(SubmitPathTest, ADisableWithoutPresentsIsAppliedByTheNextSubmissionAndDrains) {
  driver_.Install();
  Cache()->SetDcvsControl(true);
  Cache()->SetDeviceOps(TGLLayerDeviceOps());
  Cache()->SetGpuScopeSupported(true);
  Cache()->RegisterDevice(device_);
  TGLGpuScope::SetEnvironment({&CountFinishes, nullptr});
  Cache()->GpuScopeAPISetMode(1);
  Cache()->GpuScopeAPIEnable(true);
  Cache()->EnableGpuScope(device_);  // as device creation applies it
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device_);
  ASSERT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeEnabled);

  const VkEvent release = Event();
  const VkCommandBuffer held = Buffer(release), next = Buffer();
  ASSERT_EQ(Submit(1, {One(&held)}, VK_NULL_HANDLE), VK_SUCCESS);
  ASSERT_TRUE(scope->IsCmdBufferActive(held));
  Cache()->GpuScopeAPIEnable(false);  // the client's disable token; no present follows
  ASSERT_EQ(Submit(2, {One(&next)}, VK_NULL_HANDLE), VK_SUCCESS);
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeDisabling);
  EXPECT_FALSE(scope->IsCmdBufferActive(next)) << "no monitor for a submission after the disable";
  EXPECT_EQ(Finishes(), 0) << "the held buffer's monitor is still in flight";

  ASSERT_EQ(vkSetEvent(device_, release), VK_SUCCESS);
  ASSERT_TRUE(Pool()->WaitUntilIdle(5000));
  EXPECT_EQ(Finishes(), 1);
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);

  Cache()->UnregisterDevice(device_);
  Cache()->SetGpuScopeSupported(false);
  Cache()->SetDeviceOps({});
}

TEST(TglQueriesConversion, TicksBecomeNanosecondsThroughA32BitFloatProduct) {
  struct Case {
    float period;
    uint64_t ticks;
    uint64_t nanos;
  } cases[] = {
      {1.0f, 0, 0},
      {1.0f, 16777217, 16777216},  // the tick count becomes the nearest 32-bit float
      {0.5f, 1000, 500},
      {52.083332f, 3, 156},
      {-1.0f, 5, 0},                    // a nonsensical period cannot make the conversion undefined
      {1e30f, 1ull << 62, UINT64_MAX},  // nor can an overflow
  };
  // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so it rounds to 16777216. 3 ticks of
  // 52.083332 make about 156.25, and the fraction is dropped. 1e30 times 2^62 is about 4.6e48,
  // beyond the largest 32-bit float, and gives the largest 64-bit value.
  for (const Case& c : cases) {
    EXPECT_EQ(TglQueries::TicksToNanos(c.period, c.ticks), c.nanos) << c.period << " x " << c.ticks;
  }
}

using TglQueriesTest = SubmitPathTest;

// A buffer takes two queries, one for its begin and one for its end. Nine buffers use 18, and with
// 14 free the two pools hold 32, or 16 each. Eight buffers fill the first pool, and the ninth
// takes queries 0 and 1 of the second.
TEST_F(TglQueriesTest, NineBuffersTakeTwoPoolsAndReturnedQueriesGoToTheBack) {
  TglQueries* queries = TglQueries::GetQueries(device_);
  std::vector<VkCommandBuffer> buffers;
  // Made-up handles are enough, since the test only looks at which queries are handed out and
  // records no commands.
  for (uintptr_t i = 1; i <= 10; ++i) buffers.push_back(H<VkCommandBuffer>(0x1000 + i));
  queries->TrackPrimaryCommandBuffers(9, buffers.data());
  EXPECT_EQ(queries->GetQueryPoolCount(), 2u);
  EXPECT_EQ(queries->GetFreeQueryCount(), 14u);

  // Copied, because the entry that Find points to is gone after the next call.
  const TglQueries::DataPerCommandBuffer returned = *queries->Find(buffers[0]);
  queries->ForgetCommandBuffers(1, &buffers[0]);
  EXPECT_EQ(queries->Find(buffers[0]), nullptr);
  queries->TrackPrimaryCommandBuffers(1, &buffers[9]);
  const TglQueries::DataPerCommandBuffer* next = queries->Find(buffers[9]);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->begin.pool, queries->Find(buffers[8])->begin.pool) << "from the front of the free list";
  // The tenth buffer takes the pair after the ninth's 0 and 1, although the first buffer's pair
  // has just come back.
  EXPECT_EQ(next->begin.index, 2u);
  EXPECT_EQ(next->end.index, 3u);
  // An index repeats from pool to pool, so only pool and index together identify a query.
  EXPECT_FALSE(next->begin.pool == returned.begin.pool && next->begin.index == returned.begin.index);
}

// Buffers whose timestamps were never written, or never ran, report 0 at once instead of waiting on
// a result that never arrives.
TEST_F(TglQueriesTest, UnwrittenTimestampsReadAsZeroWithoutWaiting) {
  Cache()->SetDcvsControl(true);
  TglQueries* queries = TglQueries::GetQueries(device_);
  // Begun and ended through the hooks but not submitted, so its timestamp commands do not run.
  const VkCommandBuffer neverRun = Buffer();
  VkCommandBufferAllocateInfo info = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  info.commandPool = pool_;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer continuation = VK_NULL_HANDLE, unended = VK_NULL_HANDLE;
  // Allocated by hand instead of through Buffer(), because these two need a different begin flag
  // and no end hook.
  ASSERT_EQ(vkAllocateCommandBuffers(device_, &info, &continuation), VK_SUCCESS);
  ASSERT_EQ(vkAllocateCommandBuffers(device_, &info, &unended), VK_SUCCESS);
  PostVkAllocateCommandBuffers(true, device_, &info, &continuation, VK_SUCCESS);
  PostVkAllocateCommandBuffers(true, device_, &info, &unended, VK_SUCCESS);
  VkCommandBufferBeginInfo begin = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  // Vulkan ignores this flag for a primary buffer, so the real begin still works; the layer's hook
  // answers it by marking the buffer to be skipped.
  begin.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
  PostVkBeginCommandBuffer(true, continuation, &begin, vkBeginCommandBuffer(continuation, &begin));
  EXPECT_TRUE(queries->Find(continuation)->skip);
  begin.flags = 0;
  // PreVkEndCommandBuffer is not called for this buffer, which leaves it without its end
  // timestamp.
  PostVkBeginCommandBuffer(true, unended, &begin, vkBeginCommandBuffer(unended, &begin));
  EXPECT_FALSE(queries->Find(unended)->skip);

  for (VkCommandBuffer buffer : {neverRun, continuation, unended}) {
    // Starting at 1 shows that the zeros were really written by the call.
    uint64_t b = 1, e = 1;
    queries->OnCommandBufferCompleted(buffer, &b, &e);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(e, 0u);
  }
  // Ended with the plain Vulkan call and without the hook, so that neither buffer is still
  // recording at tear-down.
  vkEndCommandBuffer(continuation);
  vkEndCommandBuffer(unended);
}

}  // namespace
}  // namespace lumagrid::testing
