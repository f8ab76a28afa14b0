// The sample under the real loader with our layer (over the driver emulator and the validation layer),
// captured by a client from the moment it connects: every record of a call that passes structures is
// followed at once by their state records, each well formed, and the rest of the stream is intact.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"
#include "testing/stack_env/FullStackEnvironment.h"
#include "testing/tstream_client/TStreamClient.h"

namespace lumagrid::testing {
namespace {

constexpr int kFrames = 1500;

uint32_t U32(const Token& token, size_t offset) {
  uint32_t value = 0;
  EXPECT_TRUE(token.Field(offset, &value)) << offset;
  return value;
}

// What follows the records of the calls every frame makes: (state id, record size, token size).
struct State {
  uint32_t id;
  uint32_t recordSize;
  uint32_t tokenSize;
};
const std::map<uint32_t, std::vector<State>>& FrameGroups() {
  static const auto* groups = new std::map<uint32_t, std::vector<State>>{
      {0x0B05005B, {{0x0B030057, 24, 24}}},       // vkBeginCommandBuffer: a primary buffer's begin info
      {0x0B05007F, {{0x0B030027, 16, 16}}},       // vkCmdPipelineBarrier: one memory barrier
      {0x0B050086, {{0x0B030058, 80, 80 + 32}}},  // vkCmdBeginRenderPass: two raw clear values
      {0x0B050028, {}},                           // vkWaitForFences
      {0x0B050026, {}},                           // vkResetFences
      {0x0B05006B, {}},                           // vkCmdDraw
      {0x0B050085, {}},                           // vkCmdPushConstants
  };
  return *groups;
}

// Record sizes of the state records the sample's set-up calls send, where the capture sees them.
const std::map<uint32_t, uint32_t>& KnownRecordSizes() {
  static const auto* sizes = new std::map<uint32_t, uint32_t>{
      {0x0B03000E, 48}, {0x0B030010, 32}, {0x0B030011, 40}, {0x0B030012, 32}, {0x0B030013, 32},
      {0x0B030016, 912}, {0x0B030017, 24}, {0x0B030018, 32}, {0x0B03001C, 16}, {0x0B030020, 56},
      {0x0B030022, 48}, {0x0B03002A, 88}, {0x0B03002C, 80}, {0x0B030038, 32}, {0x0B030039, 32},
      {0x0B03003A, 24}, {0x0B03003B, 16}, {0x0B03003C, 32}, {0x0B03003D, 32}, {0x0B030040, 48},
      {0x0B030041, 40}, {0x0B03004F, 136}, {0x0B030052, 40}, {0x0B030054, 16}, {0x0B030055, 24},
      {0x0B03005D, 40}, {0x0B03005E, 16}, {0x0B03005F, 72}, {0x0B030060, 32}, {0x0B030061, 56},
      {0x0B030063, 16}, {0x0B030067, 56},
  };
  return *sizes;
}

TEST(SampleStateRecords, CallsWithStructuresAreFollowedByWellFormedStateRecords) {
  const pid_t sample = fork();
  ASSERT_GE(sample, 0);
  if (sample == 0) {
    SetFullStackEnvironment("none");
    // No in-process collector: the layer's one client is this test.
    setenv("LUMAGRID_INPROCESS_PROFILER", "0", 1);
    const std::string frames = std::to_string(kFrames);
    execl(LUMAGRID_SAMPLE, "lumagrid_sample", frames.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  TStreamClient client;
  ASSERT_TRUE(client.Connect(sample, 20000));
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));

  std::vector<Token> tokens;
  while (true) {
    Token token;
    const auto status = client.ReadToken(&token, 60000);
    if (status == TStreamClient::ReadStatus::kClosed) break;
    ASSERT_EQ(status, TStreamClient::ReadStatus::kToken) << client.Decoder().Error();
    tokens.push_back(std::move(token));
  }
  int status = 0;
  ASSERT_EQ(waitpid(sample, &status, 0), sample);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::map<uint32_t, size_t> frameGroups;
  size_t states = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    SCOPED_TRACE(::testing::Message() << "token " << i << " id 0x" << std::hex << token.header.id);
    if (TStreamIsVkState(token.header.id)) {
      ++states;
      // Never alone: directly after its call's record or another state record of the group.
      ASSERT_GT(i, 0u);
      const uint32_t before = tokens[i - 1].header.id;
      EXPECT_TRUE(TStreamIsVkApi(before) || TStreamIsVkState(before)) << std::hex << before;
      const uint32_t ordinal = token.header.id & 0xFFFF;
      EXPECT_GE(ordinal, 1u);
      EXPECT_LE(ordinal, 203u);
      const uint32_t recordSize = U32(token, 0);
      EXPECT_EQ(recordSize % 8, 0u);
      EXPECT_GE(recordSize, 16u);
      EXPECT_LE(recordSize, token.header.size);
      EXPECT_EQ(token.header.instance, static_cast<uint32_t>(sample));
      const auto known = KnownRecordSizes().find(token.header.id);
      if (known != KnownRecordSizes().end()) {
        EXPECT_EQ(recordSize, known->second);
      }
      continue;
    }
    if (!TStreamIsVkApi(token.header.id)) continue;
    EXPECT_GE(token.header.size, U32(token, 0)) << "a record shorter than its fixed part";
    const auto expected = FrameGroups().find(token.header.id);
    if (expected == FrameGroups().end()) continue;
    ++frameGroups[token.header.id];
    size_t n = 0;
    while (i + 1 + n < tokens.size() && TStreamIsVkState(tokens[i + 1 + n].header.id)) ++n;
    ASSERT_EQ(n, expected->second.size());
    for (size_t k = 0; k < n; ++k) {
      const Token& state = tokens[i + 1 + k];
      EXPECT_EQ(state.header.id, expected->second[k].id);
      EXPECT_EQ(U32(state, 0), expected->second[k].recordSize);
      EXPECT_EQ(state.header.size, expected->second[k].tokenSize);
    }
  }
  // Every frame-call kind was seen often: the capture covered many frames.
  for (const auto& [id, group] : FrameGroups()) {
    EXPECT_GT(frameGroups[id], 100u) << std::hex << id;
  }
  EXPECT_GT(states, 300u);
}

}  // namespace
}  // namespace lumagrid::testing
