// The generated wrappers while a client captures, against a fake next layer: the records they stream
// over the real stream server, read back by the test client.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/WrapperSupport.h"
#include "core/plugins/gputgl/shim/generated/TglShimEntryGen.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "tests/layer/FakeNextLayer.h"
#include "tests/shim/ApiCallRecordTestSupport.h"
#include "tests/shim/LayerServerFixture.h"

namespace lumagrid::testing {
namespace {

using namespace TglShimEntryGen;

// Calls the Vulkan wrappers on fake handles and checks the binary records that reach a test
// client. A call goes from the wrapper to a fake function below it, and its record travels through
// the stream server to the client, where words are compared at fixed byte offsets. Reading
// consumes tokens, so records must be read in the order the calls were made. The fixtures differ
// in state: capturing, connected but idle, or capturing with a session counted as outstanding. The
// queue pointer, the device table map and the session counter are shared by the whole process, so
// fixtures set them up again.
uint64_t NowMicros() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
}

// An invented address that is never dereferenced. The fake stores it through the output pointer,
// and the record must then show it as the value found there after the call.
constexpr uint64_t kMappedAddress = 0x12340000;
constexpr uint32_t kSwapchainImages = 3;
// Set again by the StreamedCalls constructor for each test, since a test may point it at a queue
// of its own.
FakeDispatchable* g_queue = nullptr;  // what the fake vkGetDeviceQueue hands out

// Tolerates a null output because one case passes null on purpose to see how the wrapper records
// it.
VKAPI_ATTR VkResult VKAPI_CALL FakeMapMemory(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags,
                                             void** ppData) {
  if (ppData != nullptr) *ppData = reinterpret_cast<void*>(kMappedAddress);
  return VK_SUCCESS;
}
// Ignores family and index; g_queue must be set before the wrapper is called.
VKAPI_ATTR void VKAPI_CALL FakeGetDeviceQueue(VkDevice, uint32_t, uint32_t, VkQueue* pQueue) {
  *pQueue = g_queue->As<VkQueue>();
}
// Follows Vulkan's two-call pattern: with no array it reports the count, otherwise it fills the
// array. With a count of 3 the handles are 0x500, 0x501 and 0x502.
VKAPI_ATTR VkResult VKAPI_CALL FakeGetSwapchainImages(VkDevice, VkSwapchainKHR, uint32_t* pCount, VkImage* pImages) {
  if (pImages == nullptr) {
    *pCount = kSwapchainImages;
    return VK_SUCCESS;
  }
  // Bounded by both the caller's capacity and the number of images, so a small array is not
  // overrun and no handle beyond the third is made up.
  for (uint32_t i = 0; i < *pCount && i < kSwapchainImages; ++i) pImages[i] = reinterpret_cast<VkImage>(0x500 + i);
  return VK_SUCCESS;
}
// Gives each pipeline its own handle, 0x700 and 0x701 for two, so the record shows which element
// was read back.
VKAPI_ATTR VkResult VKAPI_CALL FakeCreateGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t count,
                                                           const VkGraphicsPipelineCreateInfo*,
                                                           const VkAllocationCallbacks*, VkPipeline* pPipelines) {
  for (uint32_t i = 0; i < count; ++i) pPipelines[i] = reinterpret_cast<VkPipeline>(0x700 + i);
  return VK_SUCCESS;
}
// The empty fakes only give the wrapper something to call; the record's contents come from the
// wrapper's own arguments.
VKAPI_ATTR void VKAPI_CALL FakeCmdBindDescriptorSets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, uint32_t,
                                                     uint32_t, const VkDescriptorSet*, uint32_t, const uint32_t*) {}
VKAPI_ATTR void VKAPI_CALL FakeCmdSetBlendConstants(VkCommandBuffer, const float[4]) {}
VKAPI_ATTR void VKAPI_CALL FakeCmdDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {}
VKAPI_ATTR VkResult VKAPI_CALL FakeQueueWaitIdle(VkQueue) { return VK_SUCCESS; }
// Never looks at the submits, so the tests may pass a null array or null pointers behind non-zero
// counts.
VKAPI_ATTR VkResult VKAPI_CALL FakeQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
  return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL FakeFreeCommandBuffers(VkDevice, VkCommandPool, uint32_t, const VkCommandBuffer*) {}

// Casts to the generic function type of the lookup map. The signature is lost here, so each name
// must be paired with a fake that has exactly that function's parameters.
template <typename Fn>
PFN_vkVoidFunction Fn_(Fn fn) {
  return reinterpret_cast<PFN_vkVoidFunction>(fn);
}

// A capturing client on the real server, and a device whose next layer is the fake.
class StreamedCalls : public LayerServerTest {
 protected:
  // The map has to be filled before SetUp builds the device table, because that step resolves the
  // functions by name.
  StreamedCalls() {
    next_.functions = {
        {"vkMapMemory", Fn_(&FakeMapMemory)},
        {"vkGetDeviceQueue", Fn_(&FakeGetDeviceQueue)},
        {"vkGetSwapchainImagesKHR", Fn_(&FakeGetSwapchainImages)},
        {"vkCreateGraphicsPipelines", Fn_(&FakeCreateGraphicsPipelines)},
        {"vkCmdBindDescriptorSets", Fn_(&FakeCmdBindDescriptorSets)},
        {"vkCmdSetBlendConstants", Fn_(&FakeCmdSetBlendConstants)},
        {"vkCmdDraw", Fn_(&FakeCmdDraw)},
        {"vkQueueWaitIdle", Fn_(&FakeQueueWaitIdle)},
        {"vkQueueSubmit", Fn_(&FakeQueueSubmit)},
        {"vkFreeCommandBuffers", Fn_(&FakeFreeCommandBuffers)},
    };
    g_queue = &queue_;
  }

  void SetUp() override {
    // The base fixture goes first, since the client connects to the server it provides. The device
    // table follows before any wrapper is used, and the capture starts last.
    LayerServerTest::SetUp();
    ASSERT_NE(initDeviceTable(Device(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap), nullptr);
    Connect(client_);
    // Derived fixtures make this choice in their constructors, which finish before SetUp runs.
    if (capture_) StartCapture();
  }

  // Sends the start request and waits for the acknowledgement, so calls made after this returns
  // are made during the capture. A test on an idle connection can also call it itself.
  void StartCapture() {
    ASSERT_TRUE(client_.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));
    while (true) {
      Token token = Read(client_);
      if (token.header.id == TSTREAM_VK_PROFILER_CAPTURE_STARTED) break;
      // An id of 0 marks a token that holds nothing; stopping here keeps a failed read from
      // looping forever.
      ASSERT_NE(token.header.id, 0u);
    }
    // Checks the layer's own view as well as the client's, since the wrappers run on the layer's
    // side.
    ASSERT_EQ(Cache()->GetConnectionState(), TGLCapturing);
  }

  VkDevice Device() { return device_.As<VkDevice>(); }
  VkCommandBuffer CommandBuffer() { return commandBuffer_.As<VkCommandBuffer>(); }
  // A queue no vkGetDeviceQueue reported: its submissions go straight down, and their records name
  // device 0.
  VkQueue Queue() { return queue_.As<VkQueue>(); }

  // A token that is not an API call, or is too short, fails the test but still returns a head, so
  // callers go on with default or partly filled fields.
  static ApiCallHead DecodeHead(const Token& token) {
    ApiCallHead head;
    EXPECT_TRUE(DecodeApiCallHead(token, &head)) << std::hex << token.header.id;
    return head;
  }

  bool capture_ = true;
  // Declared before the fake handles that point to it, so it is constructed before them and
  // destroyed after them.
  FakeNextLayer next_;
  // Queues and command buffers share their device's dispatch key.
  FakeDispatchable device_{&next_};
  FakeDispatchable queue_{&next_};
  FakeDispatchable commandBuffer_{&next_};
  TStreamClient client_;
};

TEST_F(StreamedCalls, RecordsCarryArgumentsValueWordsResultsAndBlocksInCallOrder) {
  // The fixed size is also stored in the record's first word, while the token size adds the
  // trailing arrays. The two are equal when a call has nothing to append.
  struct Case {
    const char* name;
    uint32_t id;
    uint32_t fixedSize;
    uint32_t tokenSize;
    // Makes the call; returns the words the record must carry.
    std::function<std::vector<Word>()> call;
  };
  void* mapped = nullptr;
  const VkDescriptorSet sets[2] = {reinterpret_cast<VkDescriptorSet>(0x51), reinterpret_cast<VkDescriptorSet>(0x52)};
  const uint32_t offsets[3] = {16, 32, 48};
  // Shared by the two swapchain cases: the count query stores 3 here and the next case passes it
  // in as the capacity, so their order must stay.
  uint32_t imageCount = 0;
  VkImage images[kSwapchainImages] = {};
  VkPipeline pipelines[2] = {};
  VkGraphicsPipelineCreateInfo pipelineInfos[2] = {};
  const float blend[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // Takes the float's bit pattern, so the comparison is exact; 0.25f becomes 0x3E800000.
  auto f32 = [](float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return uint64_t{bits};
  };
  const VkSwapchainKHR swapchain = reinterpret_cast<VkSwapchainKHR>(0x99);

  // The common head fills the first 32 bytes, so arguments start at 32. Eight-byte words are
  // aligned to 8: in vkMapMemory the 4-byte flags at 64 are followed by the pointer at 72, not 68.
  // Trailing arrays start where the fixed part ends.
  const Case cases[] = {
      {"vkMapMemory", 0x0B050018, 96, 96, [&] {
         EXPECT_EQ(trvMapMemory(Device(), reinterpret_cast<VkDeviceMemory>(0x77), 16, 4096, 0, &mapped), VK_SUCCESS);
         return std::vector<Word>{{32, W(Device())}, {40, 0x77}, {48, 16}, {56, 4096}, {64, 0, 4},
                                  {72, W(&mapped)}, {80, kMappedAddress}, {88, VK_SUCCESS, 4}};
       }},
      {"vkMapMemory, null output", 0x0B050018, 96, 96, [&] {
         // With a null output both the pointer word and the value word are 0. VK_WHOLE_SIZE has
         // all 64 bits set, so it also shows that the size is not cut to 32 bits.
         trvMapMemory(Device(), reinterpret_cast<VkDeviceMemory>(0x77), 0, VK_WHOLE_SIZE, 0, nullptr);
         return std::vector<Word>{{56, VK_WHOLE_SIZE}, {72, 0}, {80, 0}};
       }},
      {"vkCmdBindDescriptorSets", 0x0B050068, 88, 88 + 16 + 12, [&] {
         // Two 8-byte sets and three 4-byte offsets add 16 + 12 bytes to the fixed 88, for 116 in
         // all. The sets lie at 88 and 96, and the offsets follow at 104, 108 and 112.
         trvCmdBindDescriptorSets(CommandBuffer(), VK_PIPELINE_BIND_POINT_COMPUTE, reinterpret_cast<VkPipelineLayout>(0x33),
                                  1, 2, sets, 3, offsets);
         return std::vector<Word>{{32, W(CommandBuffer())}, {40, VK_PIPELINE_BIND_POINT_COMPUTE, 4}, {48, 0x33},
                                  {56, 1, 4}, {60, 2, 4}, {64, W(sets)}, {72, 3, 4}, {80, W(offsets)},
                                  {88, 0x51}, {96, 0x52}, {104, 16, 4}, {108, 32, 4}, {112, 48, 4}};
       }},
      {"vkCmdSetBlendConstants", 0x0B050063, 56, 56, [&] {
         // The four floats lie inside the fixed part, from 40 to 55, so there is no pointer word
         // and no trailing block.
         trvCmdSetBlendConstants(CommandBuffer(), blend);
         return std::vector<Word>{{40, f32(0.25f), 4}, {44, f32(0.5f), 4}, {48, f32(0.75f), 4}, {52, f32(1.0f), 4}};
       }},
      {"vkGetSwapchainImagesKHR, count query", 0x0B05009A, 80, 80, [&] {
         // The count is 3 but the image pointer is null, so no handles are appended and the token
         // stays at 80 bytes.
         trvGetSwapchainImagesKHR(Device(), swapchain, &imageCount, nullptr);
         return std::vector<Word>{{40, 0x99}, {48, W(&imageCount)}, {56, kSwapchainImages, 4}, {64, 0}};
       }},
      {"vkGetSwapchainImagesKHR, images", 0x0B05009A, 80, 80 + 8 * kSwapchainImages, [&] {
         // Now the array is given, so 3 handles of 8 bytes follow the fixed part and the token
         // grows to 104 bytes.
         trvGetSwapchainImagesKHR(Device(), swapchain, &imageCount, images);
         return std::vector<Word>{{56, kSwapchainImages, 4}, {64, W(images)}, {80, 0x500}, {88, 0x501}, {96, 0x502}};
       }},
      {"vkCreateGraphicsPipelines", 0x0B050042, 96, 96, [&] {
         // Two pipelines are created, yet the record has a single value word, which holds the
         // first handle, 0x700. No array is appended.
         trvCreateGraphicsPipelines(Device(), VK_NULL_HANDLE, 2, pipelineInfos, nullptr, pipelines);
         return std::vector<Word>{{48, 2, 4}, {56, W(pipelineInfos)}, {64, 0}, {72, W(pipelines)}, {80, 0x700},
                                  {88, VK_SUCCESS, 4}};
       }},
      {"vkGetInstanceProcAddr", 0x0B050005, 56, 56 + 15, [&] {
         // The length word counts 14 characters, while the trailing block has 15 bytes because it
         // includes the NUL. The returned address is at 48.
         const PFN_vkVoidFunction own = trvGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice");
         EXPECT_NE(own, nullptr);
         return std::vector<Word>{{32, 0}, {40, 14, 4}, {48, W(own)}};
       }},
  };

  // Taken before the first call as the lower bound for the begin times below.
  const uint64_t start = NowMicros();
  // The kernel's thread id, which the record must carry; it can be read once because all the calls
  // run on this thread.
  const uint32_t thread = static_cast<uint32_t>(syscall(SYS_gettid));
  uint32_t lastIndex = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Makes the call, so it has to come before the read. The expected words are built after the
    // wrapper returns.
    const std::vector<Word> words = c.call();
    Token token = NextRecord(client_);
    while (TStreamIsVkState(token.header.id)) token = NextRecord(client_);  // an earlier call's state records
    // ASSERT, because sizes and offsets mean nothing if this is the record of another call.
    ASSERT_EQ(token.header.id, c.id);
    EXPECT_EQ(token.header.size, c.tokenSize);
    // The layer runs inside the test process, so the sender's id is this process's own.
    EXPECT_EQ(token.header.instance, static_cast<uint32_t>(getpid()));
    const ApiCallHead head = DecodeHead(token);
    EXPECT_EQ(head.fixedSize, c.fixedSize);
    EXPECT_EQ(head.threadId, thread);
    // The first index is not assumed, only that each following call takes the next one.
    if (i > 0) {
      EXPECT_EQ(head.callIndex, lastIndex + 1) << "one index per call, in call order";
    }
    lastIndex = head.callIndex;
    // The comparisons allow equality because a fast call can begin and end within the same
    // microsecond.
    EXPECT_LE(start, head.beginMicros);
    EXPECT_LE(head.beginMicros, head.endMicros);
    EXPECT_LE(head.endMicros, NowMicros());
    ExpectWords(token, words);
  }
}

// Connected, not capturing: the wrappers send nothing and never wait for the layer lock, also those
// whose records would go out as a group under it.
class IdleCalls : public StreamedCalls {
 protected:
  // Runs after the base constructor and before SetUp, so the client connects but no capture is
  // started.
  IdleCalls() { capture_ = false; }
};

TEST_F(IdleCalls, WrappersSendNothingAndNeverTakeTheLayerLock) {
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by the mutex: held reports that the layer lock is taken, done lets the
  // holder release it.
  bool held = false;
  bool done = false;
  // Takes the layer lock before the mutex. Waiting on the condition releases only the mutex, so
  // the layer lock stays held until done is set.
  std::thread holder([&] {
    TGLLayerLock lock;
    std::unique_lock<std::mutex> guard(mutex);
    held = true;
    changed.notify_all();
    changed.wait(guard, [&] { return done; });
  });
  {
    // Waits until the lock is really held; otherwise the wrappers could finish before there was
    // anything to block them.
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return held; });
  }
  // Runs the wrappers on a thread of their own, so a blocked one shows up as a timeout instead of
  // hanging the test.
  auto calls = std::async(std::launch::async, [&] {
    void* mapped = nullptr;
    const VkDescriptorSet set = reinterpret_cast<VkDescriptorSet>(0x51);
    uint32_t count = 0;
    trvMapMemory(Device(), VK_NULL_HANDLE, 0, 1, 0, &mapped);
    trvCmdBindDescriptorSets(CommandBuffer(), VK_PIPELINE_BIND_POINT_GRAPHICS, VK_NULL_HANDLE, 0, 1, &set, 0, nullptr);
    trvGetSwapchainImagesKHR(Device(), VK_NULL_HANDLE, &count, nullptr);
    return count;
  });
  // Only stored at this point. The holder must be released and joined first, since returning early
  // would destroy a joinable thread and end the process.
  const bool finished = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> guard(mutex);
    done = true;
  }
  changed.notify_all();
  holder.join();
  ASSERT_TRUE(finished) << "a wrapper waited for the layer lock outside a capture";
  // The fake wrote 3 into count, which can only happen if the wrapper passed the call on although
  // it recorded nothing.
  EXPECT_EQ(calls.get(), kSwapchainImages) << "the calls went down";

  // With the capture on, the draw must be the next record the client reads.
  StartCapture();
  trvCmdDraw(CommandBuffer(), 3, 1, 0, 0);
  EXPECT_EQ(NextRecord(client_).header.id, 0x0B05006Bu) << "the idle calls sent records";
}

// vkFreeCommandBuffers' pre hook frees the buffers itself and refuses the wrapper's down-call.
TEST_F(StreamedCalls, RefusedCallTakesItsIndexAndIsStreamedWithZeroTimes) {
  // An ordinary draw whose only purpose is to give the index that comes just before the refused
  // call's.
  trvCmdDraw(CommandBuffer(), 3, 1, 0, 0);
  const uint32_t before = DecodeHead(NextRecord(client_)).callIndex;
  const VkCommandBuffer buffers[2] = {reinterpret_cast<VkCommandBuffer>(0xB1), reinterpret_cast<VkCommandBuffer>(0xB2)};
  trvFreeCommandBuffers(Device(), reinterpret_cast<VkCommandPool>(0x44), 2, buffers);
  const Token token = NextRecord(client_);
  ASSERT_EQ(token.header.id, 0x0B05005Au);
  // The fixed part is 64 bytes and the two handles add 16, so the arguments are recorded in full
  // although the wrapper made no call down.
  EXPECT_EQ(token.header.size, 64u + 16);
  const ApiCallHead head = DecodeHead(token);
  EXPECT_EQ(head.callIndex, before + 1);
  // The zero times tell a refused call from one that was passed on.
  EXPECT_EQ(head.beginMicros, 0u);
  EXPECT_EQ(head.endMicros, 0u);
  ExpectWords(token, {{32, W(Device())}, {40, 0x44}, {48, 2, 4}, {56, W(buffers)}, {64, 0xB1}, {72, 0xB2}});
}

// The name block of a lookup: the characters and their NUL, after the fixed part.
TEST_F(StreamedCalls, NameBlockEndsInItsNul) {
  trvGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateDevice");
  const Token token = NextRecord(client_);
  // 56 bytes of fixed part plus 14 characters and the NUL give 71.
  ASSERT_EQ(token.payload.size(), 71u);
  // Both strings are built with an explicit length of 15; without it the expected string would
  // stop before the NUL and the last byte would go unchecked.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(token.payload.data()) + 56, 15),
            std::string("vkCreateDevice", 15));
}

TEST_F(StreamedCalls, EmptySlotsAreLookedUpByNameOnEveryCallOnlyWhereTheKindAllows) {
  // A table built while the next layer lacked these names keeps empty slots.
  FakeNextLayer lacking;
  // Starts from the same fakes and hides three names, so only the lookup of those three differs
  // from the main device.
  lacking.functions = next_.functions;
  lacking.missing = {"vkMapMemory", "vkQueueWaitIdle", "vkCmdDraw"};
  FakeDispatchable device{&lacking};
  FakeDispatchable commandBuffer{&lacking};
  // Built under the second layer's dispatch key while the names are missing, which leaves their
  // slots empty in this table only.
  ASSERT_NE(initDeviceTable(device.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap), nullptr);
  FakeDispatchable queue{&lacking};
  // Makes the fake hand out a queue that belongs to the second layer, so calls on q use the table
  // with the empty slots.
  g_queue = &queue;
  VkQueue q = VK_NULL_HANDLE;
  trvGetDeviceQueue(device.As<VkDevice>(), 0, 0, &q);
  // Consumes the vkGetDeviceQueue record, so the reads in the loop line up with its calls.
  NextRecord(client_);
  lacking.missing.clear();  // the next layer now resolves the names
  // Drops the lookups made while the table was built; only those of the loop are compared.
  lacking.asked.clear();

  void* mapped = nullptr;
  // Two rounds are needed to show that a late lookup is not kept: if the slot were filled in the
  // first round, the second would ask for nothing.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(trvMapMemory(device.As<VkDevice>(), VK_NULL_HANDLE, 0, 1, 0, &mapped), VK_SUCCESS);
    EXPECT_EQ(NextRecord(client_).header.id, 0x0B050018u);
    EXPECT_EQ(trvQueueWaitIdle(q), VK_SUCCESS);
    EXPECT_EQ(NextRecord(client_).header.id, 0x0B050014u);
    trvCmdDraw(commandBuffer.As<VkCommandBuffer>(), 3, 1, 0, 0);  // nothing to call: no crash, no record
  }
  // vkCmdDraw is absent although the layer could now resolve it: a draw with an empty slot does
  // not ask at all.
  const std::vector<std::string> expected = {"vkMapMemory", "vkQueueWaitIdle", "vkMapMemory", "vkQueueWaitIdle"};
  EXPECT_EQ(lacking.asked, expected);
  // The draws sent nothing: the next record is the one made now.
  trvCmdDraw(CommandBuffer(), 3, 1, 0, 0);
  EXPECT_EQ(NextRecord(client_).header.id, 0x0B05006Bu);
  // Points the global back at the fixture's layer, because the local one is destroyed when this
  // test returns.
  FakeNextLayer::Current() = &next_;
}

// vkQueueSubmit: the 96-byte record with every submit's command buffers, then one VkSubmitInfo record
// per submit with its arrays as trailing data.
class StreamedSubmits : public StreamedCalls {
 protected:
  void SetUp() override {
    StreamedCalls::SetUp();
    // Submits are streamed only while this count is non-zero, so a capture alone would not be
    // enough for these tests.
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures = 1;
  }
  void TearDown() override {
    // The counter is static and would otherwise carry over into later tests.
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures = 0;
    StreamedCalls::TearDown();
  }
};

TEST_F(StreamedSubmits, RecordListsEveryCommandBufferAndIsFollowedByItsSubmitInfos) {
  const VkQueue queue = Queue();
  const VkSemaphore waits[2] = {reinterpret_cast<VkSemaphore>(0x11), reinterpret_cast<VkSemaphore>(0x12)};
  const VkPipelineStageFlags stages[2] = {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
  const VkSemaphore signal = reinterpret_cast<VkSemaphore>(0x13);
  VkCommandBuffer buffers[5];
  // Consecutive handles, split two and three between the submits, make a wrong order or a wrong
  // boundary visible.
  for (uint64_t i = 0; i < 5; ++i) buffers[i] = reinterpret_cast<VkCommandBuffer>(0xC0 + i);
  VkSubmitInfo submits[2] = {};
  submits[0].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submits[0].commandBufferCount = 2;
  submits[0].pCommandBuffers = buffers;
  submits[1].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submits[1].waitSemaphoreCount = 2;
  submits[1].pWaitSemaphores = waits;
  submits[1].pWaitDstStageMask = stages;
  submits[1].commandBufferCount = 3;
  submits[1].pCommandBuffers = buffers + 2;
  submits[1].signalSemaphoreCount = 1;
  submits[1].pSignalSemaphores = &signal;
  const VkFence fence = reinterpret_cast<VkFence>(0xF1);

  ASSERT_EQ(trvQueueSubmit(queue, 2, submits, fence), VK_SUCCESS);
  const Token record = NextRecord(client_);
  ASSERT_EQ(record.header.id, 0x0B050013u);
  // Five handles from both submits follow the fixed part, 96 + 40 = 136 bytes.
  ASSERT_EQ(record.header.size, 96u + 5 * 8);
  EXPECT_EQ(DecodeHead(record).fixedSize, 96u);
  // The word at 64 is the total over both submits, 2 + 3 = 5, and the handles at 96 to 128 keep
  // submit order. The word at 32 is 0 because the queue was never reported by vkGetDeviceQueue.
  ExpectWords(record, {{32, 0}, {40, W(queue)}, {48, 2, 4}, {56, W(submits)}, {64, 5, 4},
                       {80, 0xF1}, {88, VK_SUCCESS, 4}, {96, 0xC0}, {104, 0xC1}, {112, 0xC2}, {120, 0xC3},
                       {128, 0xC4}});
  // The call has no argument that lists all the handles, so the test has no expected address for
  // this word and requires only that it is not null.
  uint64_t list = 0;
  ASSERT_TRUE(record.Field(72, &list));
  EXPECT_NE(list, 0u);

  const Token first = NextRecord(client_);
  ASSERT_EQ(first.header.id, 0x0B03006Bu);
  // Only the two command buffers trail here, since this submit has no semaphores: 64 + 16 = 80
  // bytes.
  ASSERT_EQ(first.header.size, 64u + 2 * 8);
  ExpectWords(first, {{0, 64, 4}, {4, VK_STRUCTURE_TYPE_SUBMIT_INFO, 4}, {8, 0, 4}, {16, 0}, {24, 0}, {32, 2, 4},
                      {40, W(buffers)}, {48, 0, 4}, {56, 0}, {64, 0xC0}, {72, 0xC1}});
  const Token second = NextRecord(client_);
  ASSERT_EQ(second.header.id, 0x0B03006Bu);
  // Two waits, two stage masks, three command buffers and one signal take 8 bytes each: 64 + 8 * 8
  // = 128.
  ASSERT_EQ(second.header.size, 128u);
  // The trailing arrays come in the order waits, stages, command buffers, signals. The stage masks
  // are 32-bit flags but are widened to 8 bytes each, hence the step from 80 to 88.
  ExpectWords(second, {{8, 2, 4}, {16, W(waits)}, {24, W(stages)}, {32, 3, 4}, {48, 1, 4}, {56, W(&signal)},
                       {64, 0x11}, {72, 0x12}, {80, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
                       {88, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT}, {96, 0xC2}, {104, 0xC3}, {112, 0xC4}, {120, 0x13}});
}

TEST_F(StreamedSubmits, StreamedOnlyWhileASessionIsOutstandingAndNeverWithoutSubmitInfos) {
  const VkQueue queue = Queue();
  // A null array: the count goes out, no handles and no state records.
  trvQueueSubmit(queue, 3, nullptr, VK_NULL_HANDLE);
  const Token bare = NextRecord(client_);
  ASSERT_EQ(bare.header.id, 0x0B050013u);
  EXPECT_EQ(bare.header.size, 96u);
  // The submit count of 3 is kept as passed, while the command buffer total and its list pointer
  // are 0 because there is nothing to count.
  ExpectWords(bare, {{48, 3, 4}, {56, 0}, {64, 0, 4}, {72, 0}});

  GpuRenderingStagesSessionCounter::sOutstandingStopClosures = 0;
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  trvQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
  // Serves as a marker: a streamed submit would be read before it.
  trvCmdDraw(CommandBuffer(), 3, 1, 0, 0);
  EXPECT_EQ(NextRecord(client_).header.id, 0x0B05006Bu) << "no session: the submit is not streamed";
}

// Counts whose arrays are null (which Vulkan forbids) are sent at their counted size as zeros, and
// nothing is read through the null pointers.
TEST_F(StreamedSubmits, CountedArraysBehindNullPointersGoOutAsZeros) {
  // Zero-initialised, so the counts set below have null arrays behind them, including the stage
  // masks that go with the wait semaphore.
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.waitSemaphoreCount = 1;
  submit.commandBufferCount = 2;
  trvQueueSubmit(Queue(), 1, &submit, VK_NULL_HANDLE);
  const Token record = NextRecord(client_);
  ASSERT_EQ(record.header.size, 96u + 16);
  ExpectWords(record, {{64, 2, 4}, {96, 0}, {104, 0}});
  const Token info = NextRecord(client_);
  ASSERT_EQ(info.header.id, 0x0B03006Bu);
  // One wait, one stage mask and two command buffers add 8 + 8 + 16 bytes, so the 32 bytes after
  // the fixed 64 must all be zero.
  ASSERT_EQ(info.header.size, 64u + 8 + 8 + 16);
  EXPECT_EQ(std::vector<uint8_t>(info.payload.begin() + 64, info.payload.end()), std::vector<uint8_t>(32, 0));
}

TEST_F(StreamedSubmits, RecordGroupsOfTwoThreadsStayContiguous) {
  const VkQueue queue = Queue();
  constexpr int kSubmitsPerThread = 200;
  // The tag is the first handle of a thread, 0xA00 or 0xB00, and the next two follow it, so a
  // record shows which thread made the submit.
  auto submitter = [queue](uint64_t tag) {
    VkCommandBuffer buffers[3];
    for (uint64_t i = 0; i < 3; ++i) buffers[i] = reinterpret_cast<VkCommandBuffer>(tag + i);
    VkSubmitInfo submits[2] = {};
    // The first submit names buffer 0 and the second buffers 1 and 2, so the first handle in
    // submit info s is tag + s.
    submits[0] = {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 1, buffers, 0, nullptr};
    submits[1] = {VK_STRUCTURE_TYPE_SUBMIT_INFO, nullptr, 0, nullptr, nullptr, 2, buffers + 1, 0, nullptr};
    for (int i = 0; i < kSubmitsPerThread; ++i) trvQueueSubmit(queue, 2, submits, VK_NULL_HANDLE);
  };
  std::thread a(submitter, 0xA00);
  std::thread b(submitter, 0xB00);

  std::map<uint32_t, int> perThread;
  uint32_t lastIndex[2] = {0, 0};
  std::map<uint32_t, int> slotOf;
  // Reads 400 groups of three records, a submit and its two infos, in whatever order the threads
  // produced them.
  for (int i = 0; i < 2 * kSubmitsPerThread; ++i) {
    const Token record = NextRecord(client_);
    ASSERT_EQ(record.header.id, 0x0B050013u);
    const ApiCallHead head = DecodeHead(record);
    uint64_t tag = 0;
    // The word at 96 is the group's first command buffer; clearing its low byte leaves the
    // thread's tag.
    ASSERT_TRUE(record.Field(96, &tag));
    tag &= ~uint64_t{0xFF};
    // Each record is followed at once by its own two submit infos, naming its own command buffers.
    for (uint64_t s = 0; s < 2; ++s) {
      const Token info = NextRecord(client_);
      ASSERT_EQ(info.header.id, 0x0B03006Bu);
      uint64_t handle = 0;
      ASSERT_TRUE(info.Field(64, &handle));
      EXPECT_EQ(handle, tag + s) << "state record of another thread's submit";
    }
    // Gives each thread id a slot in order of appearance, 0 and then 1. The size is read before
    // the insertion, and emplace returns the existing entry for an id already seen.
    const int slot = slotOf.emplace(head.threadId, static_cast<int>(slotOf.size())).first->second;
    // Keeps a third thread id from indexing past the two-element array.
    ASSERT_LT(slot, 2);
    // The old count is tested, so a thread's first record, which has no predecessor, is not
    // compared.
    if (perThread[head.threadId]++ > 0) {
      // Only an increase is required, not a step of one, because the other thread's calls take
      // indices in between.
      EXPECT_GT(head.callIndex, lastIndex[slot]);
    }
    lastIndex[slot] = head.callIndex;
  }
  // Joined after the reading, so the client drains the stream while the threads are still
  // submitting.
  a.join();
  b.join();
  EXPECT_EQ(perThread.size(), 2u);
}

}  // namespace
}  // namespace lumagrid::testing
