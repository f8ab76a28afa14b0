// The sample application under the real Vulkan loader with the layer, captured by a client from the
// moment it connects: every intercepted call the sample makes from then on comes out as one record.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "tests/shim/ApiCallRecordTestSupport.h"
#include "testing/tstream_client/TStreamClient.h"

// Runs the sample as a child process with the layer enabled, connects to the layer's stream server
// by the child's pid, asks for a capture and reads tokens until the server closes the connection.
// Vulkan call records are kept in arrival order and checked only after the child has exited, so
// that its exit time bounds their timestamps. A table gives, for a token id, the fixed size and a
// function that works out the variable bytes from counts in the token itself. Neighbouring records
// are then compared, so that a lost or repeated call shows up as a wrong step in the call index.
extern char** environ;

namespace lumagrid::testing {
namespace {

// Wall-clock microseconds since the epoch. The test compares them directly with the begin and end
// times in the records, so both sides have to use the same clock.
uint64_t NowMicros() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The cast comes before the multiplication so that the product is formed in 64 bits. 2 s and 5
  // us give 2000005.
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
}

// The caller's environment with the layer, the CPU driver and no leak check in the child (the driver
// leaks from a module it unloads, which the checker cannot attribute).
std::vector<std::string> SampleEnvironment() {
  std::vector<std::string> env = {
      "VK_LAYER_PATH=" LUMAGRID_LAYER_DIR,
      "VK_INSTANCE_LAYERS=VkRenderStagesProducer",
      "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json",
      "NODEVICE_SELECT=1",
      // No in-process collector: the layer's one client is this test.
      "LUMAGRID_INPROCESS_PROFILER=0",
  };
  // Stands as it is when the caller has no ASAN_OPTIONS; otherwise the loop replaces it with the
  // caller's value extended.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  // The environment array ends with a null pointer and has no separate count.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // For an entry without '=', find returns npos and substr takes the whole entry as the key.
    const std::string key = entry.substr(0, entry.find('='));
    if (key == "ASAN_OPTIONS") {
      // Appending keeps the caller's options, and the later setting wins:
      // "ASAN_OPTIONS=verbosity=1" becomes "ASAN_OPTIONS=verbosity=1:detect_leaks=0".
      asan = entry + ":detect_leaks=0";
    } else if (key != "VK_LAYER_PATH" && key != "VK_INSTANCE_LAYERS" && key != "VK_ICD_FILENAMES" &&
               key != "NODEVICE_SELECT") {
      // The loader keys tested above are dropped, so that a caller's own value does not stand
      // beside the one set at the top.
      env.push_back(entry);
    }
  }
  env.push_back(asan);
  return env;
}

// Reads a number at a byte offset of the token. A failed read fails the test but lets it go on,
// and the zero start keeps the result defined if the field was not written.
uint32_t U32(const Token& token, size_t offset) {
  uint32_t value = 0;
  EXPECT_TRUE(token.Field(offset, &value));
  return value;
}
uint64_t U64(const Token& token, size_t offset) {
  uint64_t value = 0;
  EXPECT_TRUE(token.Field(offset, &value));
  return value;
}

// The entry points the sample calls, with their fixed part and the blocks their token carries.
struct Expected {
  const char* name;
  uint32_t fixedSize;
  // Bytes that follow the fixed part. Entries that give only a name and a size keep this default,
  // so their tokens must be exactly fixedSize long.
  std::function<uint64_t(const Token&)> blocks = [](const Token&) { return uint64_t{0}; };
};

// Looks up what a token id should look like. A vkCmdBindDescriptorSets token with 2 at offset 60,
// 3 at offset 72 and a nonzero value at offset 80 has 8 * 2 + 4 * 3 = 28 bytes of blocks, so its
// size must be 88 + 28 = 116.
const std::map<uint32_t, Expected>& SampleEntryPoints() {
  // Built once on first use and not deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* table = new std::map<uint32_t, Expected>{
      // Set-up, streamed when the client captures early enough.
      {0x0B050001, {"vkCreateInstance", 72}},
      {0x0B050003, {"vkEnumeratePhysicalDevices", 72, [](const Token& t) { return U64(t, 56) != 0 ? 8ull * U32(t, 48) : 0; }}},
      {0x0B050007, {"vkGetPhysicalDeviceQueueFamilyProperties", 64}},
      {0x0B050008, {"vkGetPhysicalDeviceMemoryProperties", 48}},
      {0x0B05000A, {"vkGetPhysicalDeviceFormatProperties", 56}},
      {0x0B05000C, {"vkCreateDevice", 80}},
      {0x0B050012, {"vkGetDeviceQueue", 64}},
      {0x0B050016, {"vkAllocateMemory", 80}},
      {0x0B05001E, {"vkBindBufferMemory", 72}},
      {0x0B05001D, {"vkGetBufferMemoryRequirements", 56}},
      {0x0B05001F, {"vkGetImageMemoryRequirements", 56}},
      {0x0B050020, {"vkBindImageMemory", 72}},
      {0x0B050024, {"vkCreateFence", 80}},
      {0x0B050033, {"vkCreateBuffer", 80}},
      {0x0B050037, {"vkCreateImage", 80}},
      {0x0B05003A, {"vkCreateImageView", 80}},
      {0x0B05003C, {"vkCreateShaderModule", 80}},
      {0x0B05003D, {"vkDestroyShaderModule", 56}},
      {0x0B050042, {"vkCreateGraphicsPipelines", 96}},
      {0x0B050043, {"vkCreateComputePipelines", 96}},
      {0x0B050045, {"vkCreatePipelineLayout", 80}},
      {0x0B050049, {"vkCreateDescriptorSetLayout", 80}},
      {0x0B05004B, {"vkCreateDescriptorPool", 80}},
      {0x0B05004E, {"vkAllocateDescriptorSets", 72}},
      {0x0B050050, {"vkUpdateDescriptorSets", 72}},
      {0x0B050051, {"vkCreateFramebuffer", 80}},
      {0x0B050053, {"vkCreateRenderPass", 80}},
      {0x0B050056, {"vkCreateCommandPool", 80}},
      {0x0B050059, {"vkAllocateCommandBuffers", 72}},
      // Frames and tear-down.
      {0x0B050002, {"vkDestroyInstance", 48}},
      {0x0B050004, {"vkGetDeviceProcAddr", 56, [](const Token& t) { return U32(t, 40) + 1ull; }}},
      {0x0B050005, {"vkGetInstanceProcAddr", 56, [](const Token& t) { return U32(t, 40) + 1ull; }}},
      {0x0B05000D, {"vkDestroyDevice", 48}},
      {0x0B050015, {"vkDeviceWaitIdle", 48}},
      {0x0B050017, {"vkFreeMemory", 56}},
      {0x0B050018, {"vkMapMemory", 96}},
      {0x0B050019, {"vkUnmapMemory", 48}},
      {0x0B050025, {"vkDestroyFence", 56}},
      {0x0B050026, {"vkResetFences", 64, [](const Token& t) { return 8ull * U32(t, 40); }}},
      {0x0B050028, {"vkWaitForFences", 80, [](const Token& t) { return 8ull * U32(t, 40); }}},
      {0x0B050034, {"vkDestroyBuffer", 56}},
      {0x0B050038, {"vkDestroyImage", 56}},
      {0x0B05003B, {"vkDestroyImageView", 56}},
      {0x0B050044, {"vkDestroyPipeline", 56}},
      {0x0B050046, {"vkDestroyPipelineLayout", 56}},
      {0x0B05004A, {"vkDestroyDescriptorSetLayout", 56}},
      {0x0B05004C, {"vkDestroyDescriptorPool", 56}},
      {0x0B050052, {"vkDestroyFramebuffer", 56}},
      {0x0B050054, {"vkDestroyRenderPass", 56}},
      {0x0B050057, {"vkDestroyCommandPool", 56}},
      {0x0B05005B, {"vkBeginCommandBuffer", 56}},
      {0x0B05005C, {"vkEndCommandBuffer", 48}},
      {0x0B05005D, {"vkResetCommandBuffer", 48}},
      {0x0B05005E, {"vkCmdBindPipeline", 56}},
      {0x0B050068, {"vkCmdBindDescriptorSets", 88,
                    [](const Token& t) { return 8ull * U32(t, 60) + (U64(t, 80) != 0 ? 4ull * U32(t, 72) : 0); }}},
      {0x0B05006B, {"vkCmdDraw", 56}},
      {0x0B05006F, {"vkCmdDispatch", 56}},
      {0x0B05007F, {"vkCmdPipelineBarrier", 96}},
      {0x0B050085, {"vkCmdPushConstants", 72, [](const Token& t) { return uint64_t{U32(t, 56)}; }}},
      {0x0B050086, {"vkCmdBeginRenderPass", 56}},
      {0x0B050088, {"vkCmdEndRenderPass", 40}},
  };
  return *table;
}

// The one id after which the call index may step by two; it has to match the vkEndCommandBuffer
// key in the table.
constexpr uint32_t kEndCommandBuffer = 0x0B05005C;

TEST(SampleUnderCapture, EveryCallIsRecordedOnceInCallOrderWithItsIdSizeAndTimes) {
  // envp holds pointers into these strings, so the vector must outlive the spawn and stay
  // unchanged.
  const std::vector<std::string> env = SampleEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // argv takes pointers to non-const characters, hence arrays instead of string literals.
  char frames[] = "2000";
  char name[] = "lumagrid_sample";
  char* argv[] = {name, frames, nullptr};

  // Taken before the child exists, so no call it makes can begin earlier.
  const uint64_t start = NowMicros();
  pid_t sample = 0;
  // posix_spawn returns the error number itself, so 0 means success.
  ASSERT_EQ(posix_spawn(&sample, LUMAGRID_SAMPLE, nullptr, nullptr, argv, envp.data()), 0);
  TStreamClient client;
  ASSERT_TRUE(client.Connect(sample, 20000));
  // The sample is already running, so calls made before the capture starts are missing. The checks
  // below therefore do not expect any particular first record.
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));

  std::vector<Token> records;
  bool started = false;
  while (true) {
    Token token;
    const auto status = client.ReadToken(&token, 60000);
    // The server closing the stream is the one normal way out of this loop; a timeout or a
    // decoding error fails the test.
    if (status == TStreamClient::ReadStatus::kClosed) break;
    ASSERT_EQ(status, TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
    if (token.header.id == TSTREAM_VK_PROFILER_CAPTURE_STARTED) started = true;
    if (TStreamIsVkApi(token.header.id)) {
      ASSERT_TRUE(started) << "a record before the capture started";
      records.push_back(std::move(token));
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(sample, &status, 0), sample);
  // Taken after the child has been reaped, so it bounds the end time of the last call.
  const uint64_t finish = NowMicros();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Also keeps the loop below from passing on an empty or tiny capture.
  ASSERT_GT(records.size(), 1000u) << "the capture began too late to see the frames";

  size_t frameEnds = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const Token& token = records[i];
    SCOPED_TRACE(::testing::Message() << "record " << i << " id 0x" << std::hex << token.header.id);
    const auto expected = SampleEntryPoints().find(token.header.id);
    ASSERT_NE(expected, SampleEntryPoints().end()) << "an entry point the sample does not call";
    ApiCallHead head;
    ASSERT_TRUE(DecodeApiCallHead(token, &head));
    EXPECT_EQ(head.fixedSize, expected->second.fixedSize) << expected->second.name;
    EXPECT_EQ(token.header.size, head.fixedSize + expected->second.blocks(token)) << expected->second.name;
    EXPECT_EQ(token.header.instance, static_cast<uint32_t>(sample));
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(head.threadId, static_cast<uint32_t>(sample)) << "the sample calls Vulkan on its main thread";
    EXPECT_LE(start, head.beginMicros);
    EXPECT_LE(head.beginMicros, head.endMicros);
    EXPECT_LE(head.endMicros, finish);
    if (i == 0) continue;
    const Token& previous = records[i - 1];
    ApiCallHead before;
    ASSERT_TRUE(DecodeApiCallHead(previous, &before));
    // One index per call and one record per index, except for the submissions: outside a tracing
    // session they are not streamed, and each follows the frame's vkEndCommandBuffer.
    if (previous.header.id == kEndCommandBuffer) ++frameEnds;
    // After a vkEndCommandBuffer with index 40 the next record must have 42, since 41 went to the
    // submission; after another call with index 40 it must have 41.
    ASSERT_EQ(head.callIndex, before.callIndex + (previous.header.id == kEndCommandBuffer ? 2 : 1));
  }
  // Shows that the step of two was really exercised, not just allowed.
  EXPECT_GT(frameEnds, 100u);
}

}  // namespace
}  // namespace lumagrid::testing
