// GPU-scope monitor sets against a fake driver behind the jump table and a recording token sender.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"
#include "platform/android/LogCapture.h"
#include "tests/shim/FakeGpuScopeDriver.h"

// Array allocations that may fail fail on this thread while the count is positive, one per count.
thread_local int g_failingArrayAllocations = 0;

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failingArrayAllocations > 0) {
    --g_failingArrayAllocations;
    return nullptr;
  }
  return ::operator new[](size);
}

namespace {

using lumagrid::testing::Chunk;
using lumagrid::testing::FakeGpuScopeDriver;
using lumagrid::testing::H;

// Holds its own copy of the header and of both payload parts joined, so a test can still inspect a
// token after the sender's buffers are gone.
struct SentToken {
  TSTREAMHeader header;
  std::vector<uint8_t> payload;
};
// Held by RecordToken and TakeSent while they touch g_sent, so a token may be recorded on a
// different thread from the one that takes it.
std::mutex g_sentMutex;
std::vector<SentToken> g_sent;

// Plays the stream's part: joins the two payload parts, either of which may be null, and checks
// the header's size against the joined length. A report with a 48-byte head and 20 bytes of data
// must therefore say 68. Returning true tells the scope that the token went out.
bool RecordToken(const TSTREAMHeader* header, const void* part1, uint32_t size1, const void* part2,
                 uint32_t size2) {
  SentToken token{*header, {}};
  const auto* p1 = static_cast<const uint8_t*>(part1);
  const auto* p2 = static_cast<const uint8_t*>(part2);
  if (p1 != nullptr) token.payload.insert(token.payload.end(), p1, p1 + size1);
  if (p2 != nullptr) token.payload.insert(token.payload.end(), p2, p2 + size2);
  EXPECT_EQ(header->size, token.payload.size());
  std::lock_guard<std::mutex> guard(g_sentMutex);
  g_sent.push_back(std::move(token));
  return true;
}
// The same value that Enable() passes to EnableGpuScopeApi, so a report's mode word is expected to
// be 5.
uint32_t Mode() { return 5; }

// Builds a scope for one device over a new fake driver for each test and destroys it afterwards,
// so tracked buffers and counter pairs don't carry over. A typical test enables the scope, records
// and submits a buffer, makes the monitor's data ready in the fake, reports completion, then
// compares the driver calls and the sent tokens with what it expects.
class TGLGpuScopeTest : public ::testing::Test {
 protected:
  // Wider than 32 bits on purpose: a token's instance holds only the low half, 0xC0DE1234, while
  // the report head holds the whole handle, and the tests can tell the two apart.
  const VkDevice device = H<VkDevice>(0xD0D0C0DE1234);
  const VkQueue queue = H<VkQueue>(0x9);
  const VkCommandPool pool = H<VkCommandPool>(0x70);
  const VkCommandBuffer a = H<VkCommandBuffer>(0xA), b = H<VkCommandBuffer>(0xB), c = H<VkCommandBuffer>(0xC);
  const VkFence fence = H<VkFence>(0xF);
  // The fake numbers monitors from 1 in order of creation, so m1 is the first monitor a test
  // causes to be created, whether for a command buffer or for a queue.
  const TglGpuScopeMonitor m1 = H<TglGpuScopeMonitor>(1), m2 = H<TglGpuScopeMonitor>(2);

  void SetUp() override {
    // The fake driver and the environment have to be in place before the scope is fetched and
    // used, since driver calls and tokens go through them.
    driver_.Install();
    TGLGpuScope::SetEnvironment({&RecordToken, &Mode});
    // Reports go out only while this count is above zero; NothingIsSentWhileNoSessionAwaitsItsStop
    // sets it to 0 to show the other side.
    GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(1);
    scope = TGLGpuScope::GetGpuScope(device);
  }
  void TearDown() override {
    TGLGpuScope::DestroyGpuScope(device);
    g_sent.clear();
  }

  // Empties the record as it reads it, so each call returns just the tokens sent since the
  // previous one.
  std::vector<SentToken> TakeSent() {
    std::lock_guard<std::mutex> guard(g_sentMutex);
    return std::exchange(g_sent, {});
  }
  void Enable() {
    scope->EnableGpuScopeApi(5);
    // Drops the reset and configure calls, so that later call lists hold only what the test itself
    // caused.
    driver_.TakeCalls();
  }
  // Allocates, records (begin/end) and submits a buffer, all while enabled.
  void RecordAndSubmit(VkCommandBuffer cb) {
    // Tracking has to come before the begin, because an untracked buffer gets no monitor. With its
    // own monitor the buffer needs no queue monitor, hence the null result from the submission.
    scope->TrackPrimaryCommandBuffers(pool, 1, &cb);
    scope->PostBeginCommandBuffer(cb);
    scope->PreEndCommandBuffer(cb);
    EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &cb), nullptr);
  }

  FakeGpuScopeDriver driver_;
  TGLGpuScope* scope = nullptr;
};

TEST_F(TGLGpuScopeTest, ConfiguresTheDriverWithThePairsInInsertionOrder) {
  scope->EnableGpuScopeApi(1);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"reset d0d0c0de1234", "configure d0d0c0de1234 mode 1 count 0"}));
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeEnabled);

  scope->AddGroupCounterPair(9, 9);  // ignored while enabled
  // No monitor is in use, so disabling goes straight to off, the state in which pairs are accepted
  // again. The count of 2 further down also proves that (9, 9) was not kept.
  scope->DisableGpuScopeApi();
  ASSERT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  scope->AddGroupCounterPair(0, 0);
  scope->AddGroupCounterPair(27, 0);
  scope->AddGroupCounterPair(0, 0);
  // Duplicates are kept as separate entries: the list is (0,0), (27,0), (0,0), and removing the
  // first match leaves (27,0), (0,0). That is why the groups below read 27, 0 and not 0, 27.
  scope->RemoveGroupCounterPair(0, 0);  // the first equal pair only
  // Removing a pair that is not in the list changes nothing.
  scope->RemoveGroupCounterPair(5, 5);
  EXPECT_EQ(scope->GetGroupCounterPairCount(), 2u);
  driver_.TakeCalls();
  scope->EnableGpuScopeApi(5);
  EXPECT_EQ(driver_.TakeCalls().back(), "configure d0d0c0de1234 mode 5 count 2");
  EXPECT_EQ(driver_.Groups(), (std::vector<uint32_t>{27, 0}));
  EXPECT_EQ(driver_.Countables(), (std::vector<uint32_t>{0, 0}));
}

TEST_F(TGLGpuScopeTest, OnlyTrackedBuffersBegunWhileEnabledGetMonitors) {
  const VkCommandBuffer tracked[] = {a, b};
  scope->TrackPrimaryCommandBuffers(pool, 2, tracked);
  scope->PostBeginCommandBuffer(a);  // off: no monitor
  scope->PreEndCommandBuffer(a);
  EXPECT_TRUE(driver_.TakeCalls().empty());

  Enable();
  scope->PostBeginCommandBuffer(b);
  scope->PostBeginCommandBuffer(c);  // never tracked (a secondary buffer, say)
  scope->PreEndCommandBuffer(b);
  scope->PreEndCommandBuffer(c);
  // Only b causes driver calls. Had c been given a monitor, a "create m2" would show up here.
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"create m1", "begin cbb m1", "end cbb m1"}));
}

// The fence-pool thread ends and begins again the monitor of every buffer it reads, so each one stays
// in use (its application's begin waits) until its own monitor has been read, once per submission.
TEST_F(TGLGpuScopeTest, SubmissionMarksEveryMonitoredBufferUntilItsMonitorIsRead) {
  const VkCommandBuffer tracked[] = {a, b, c};
  scope->TrackPrimaryCommandBuffers(pool, 3, tracked);
  Enable();
  for (VkCommandBuffer cb : {b, c}) {
    scope->PostBeginCommandBuffer(cb);
    scope->PreEndCommandBuffer(cb);
  }
  driver_.TakeCalls();
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 3, tracked), nullptr);
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  EXPECT_TRUE(scope->IsCmdBufferActive(b));
  EXPECT_TRUE(scope->IsCmdBufferActive(c));
  EXPECT_TRUE(scope->IsCmdPoolActive(pool));
  EXPECT_FALSE(scope->IsCmdPoolActive(H<VkCommandPool>(0x71)));
  EXPECT_TRUE(driver_.TakeCalls().empty());  // no queue monitor

  scope->OnCommandBufferCompleted(a, 1);  // no monitor: nothing to read
  scope->OnCommandBufferCompleted(b, 1);
  EXPECT_FALSE(scope->IsCmdBufferActive(b));
  EXPECT_TRUE(scope->IsCmdBufferActive(c)) << "re-armed only once read";
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"end cbb m1", "begin cbb m1"}));

  // Submitted again before the first submission's read: in use until both are read.
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &c), nullptr);
  scope->OnCommandBufferCompleted(c, 1);
  EXPECT_TRUE(scope->IsCmdBufferActive(c));
  scope->OnCommandBufferCompleted(c, 2);
  EXPECT_FALSE(scope->IsCmdPoolActive(pool));
}

// Disabling is a two-step affair when a queue monitor is in use: the state stays at disabling
// until the monitor's data has been read, and only then do the end token and the off state follow.
TEST_F(TGLGpuScopeTest, FinishedIsSentOnlyAfterTheQueueMonitorsInUseAreRead) {
  Enable();
  TglGpuScopeMonitor monitor = scope->PreVkQueueSubmit(queue, fence, 1, &a);  // a is untracked
  ASSERT_EQ(monitor, m1);
  scope->DisableGpuScopeApi();  // arrives between the submission's Pre and Post
  // The monitor was begun before the disable, so it must still be ended here or its data could
  // never be collected. In the fake's call names a prefix is followed by the handle in hex: q9 is
  // the queue and ff is fence 0xF.
  scope->PostVkQueueSubmit(queue, fence, monitor);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"create m1", "begin q9 m1", "end q9 m1 ff"}));
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeDisabling);

  // A completed fence alone does not release a queue monitor. This differs from a command buffer's
  // monitor, which stops being active at completion even with nothing to read.
  scope->OnVkQueueCompleted(fence, 3);  // nothing ready yet: still in use
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeDisabling);

  driver_.MakeReady(m1, Chunk(17, 2));
  scope->OnVkQueueCompleted(fence, 3);
  std::vector<SentToken> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);  // no report while disabling, only the end
  EXPECT_EQ(sent[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);
  EXPECT_EQ(sent[0].header.size, 0u);
  EXPECT_EQ(sent[0].header.instance, uint32_t(getpid()));
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  // The monitor goes before the driver is reset, and both happen as part of the completion that
  // ends the disabling state.
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"destroy m1", "reset d0d0c0de1234"}));
}

// A command buffer may be submitted many times after one recording, so its monitor has to outlive
// each read and be ready to measure the next run.
TEST_F(TGLGpuScopeTest, KeptMonitorIsEndedAndBegunAgainAfterEachRead) {
  Enable();
  RecordAndSubmit(a);
  driver_.TakeCalls();
  driver_.MakeReady(m1, Chunk(17, 2));
  scope->OnCommandBufferCompleted(a, 40);
  // The application makes no new begin or end call for a buffer it merely submits again, so the
  // read itself has to restart m1. The second half of the test depends on this pair of calls.
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"end cba m1", "begin cba m1"}));
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  EXPECT_EQ(TakeSent().size(), 1u);

  // Submitted again without being recorded again: measured and reported again.
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &a), nullptr);
  EXPECT_TRUE(scope->IsCmdBufferActive(a));
  driver_.MakeReady(m1, Chunk(17, 2));
  scope->OnCommandBufferCompleted(a, 41);
  std::vector<SentToken> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head;
  std::memcpy(&head, sent[0].payload.data(), sizeof head);
  // 41 is the index given to the second completion, so this is a new report and not the first one,
  // with index 40, sent twice.
  EXPECT_EQ(head.callIndex, 41u);
}

TEST_F(TGLGpuScopeTest, ReportIsTheHeadThenTheData) {
  Enable();
  RecordAndSubmit(a);
  const std::vector<uint8_t> chunk = Chunk(0x11, 0x02, 20);
  driver_.MakeReady(m1, chunk);
  scope->OnCommandBufferCompleted(a, 0x01020304);
  std::vector<SentToken> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT);
  // The token's size covers the 48-byte head and the 20 bytes of monitor data, but not the token
  // header.
  EXPECT_EQ(sent[0].header.size, 48u + 20u);
  EXPECT_EQ(sent[0].header.instance, 0xC0DE1234u);  // low 32 bits of the device
  // Byte by byte: data offset 48, data size 20, stream version 0x11, mode 5, the second stream
  // word 0x02 and four zero bytes that bring the device to offset 24. The command buffer follows
  // at 32 and the call index at 40.
  std::vector<uint8_t> expected = {
      48, 0, 0, 0,  20, 0, 0, 0,  0x11, 0, 0, 0,  5, 0, 0, 0,  0x02, 0, 0, 0,  0, 0, 0, 0,
      0x34, 0x12, 0xDE, 0xC0, 0xD0, 0xD0, 0, 0,  // device
      0x0A, 0, 0, 0, 0, 0, 0, 0,                 // command buffer
      0x04, 0x03, 0x02, 0x01,  0, 0, 0, 0};
  expected.insert(expected.end(), chunk.begin(), chunk.end());
  EXPECT_EQ(sent[0].payload, expected);

  // A queue monitor's report names command buffer 0.
  TglGpuScopeMonitor monitor = scope->PreVkQueueSubmit(queue, fence, 1, &b);
  scope->PostVkQueueSubmit(queue, fence, monitor);
  driver_.MakeReady(monitor, chunk);
  scope->OnVkQueueCompleted(fence, 7);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Starts at 1 so that the zero checked below must have come from the payload. Offset 32 is 24
  // bytes of words and padding plus the 8-byte device.
  uint64_t commandBuffer = 1;
  std::memcpy(&commandBuffer, sent[0].payload.data() + 32, 8);
  EXPECT_EQ(commandBuffer, 0u);
}

TEST_F(TGLGpuScopeTest, ReportHeadCopiesOnlyTheStreamWordsTheDataHolds) {
  struct Case {
    size_t size;
    uint32_t version;
    uint32_t word2;
  };
  // The version occupies data bytes 4 to 7 and the second word bytes 8 to 11. Four bytes hold
  // neither, so both are 0; eight bytes hold the version; eleven are one short of the second word,
  // which stays 0; twelve hold both.
  const Case cases[] = {{4, 0, 0}, {8, 17, 0}, {11, 17, 0}, {12, 17, 3}};
  Enable();
  // One recording serves all four cases, because m1 is begun again after each read and the loop
  // only submits the buffer anew.
  RecordAndSubmit(a);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &a), nullptr);
    driver_.MakeReady(m1, Chunk(17, 3, c.size));
    scope->OnCommandBufferCompleted(a, 1);
    std::vector<SentToken> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.size(), 48u + c.size);
    _TSTREAMTGCTXProfilerGpuScopeApiReportVK head;
    std::memcpy(&head, sent[0].payload.data(), sizeof head);
    EXPECT_EQ(head.dataSize, c.size);
    EXPECT_EQ(head.streamVersion, c.version);
    EXPECT_EQ(head.streamWord2, c.word2);
  }
}

TEST_F(TGLGpuScopeTest, NothingIsSentWhileNoSessionAwaitsItsStop) {
  GpuRenderingStagesSessionCounter::sOutstandingStopClosures.store(0);
  Enable();
  RecordAndSubmit(a);
  // m1 belongs to buffer a and m2 is the queue monitor of this submission, so both completion
  // paths are tried with the count at zero.
  TglGpuScopeMonitor monitor = scope->PreVkQueueSubmit(queue, fence, 1, &b);
  scope->PostVkQueueSubmit(queue, fence, monitor);
  driver_.MakeReady(m1, Chunk(17, 2));
  driver_.MakeReady(m2, Chunk(17, 2));
  scope->OnCommandBufferCompleted(a, 1);
  scope->OnVkQueueCompleted(fence, 1);
  EXPECT_TRUE(TakeSent().empty());
  // The monitors were still read, so nothing waits on them.
  EXPECT_EQ(driver_.Reads(), 2);
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
}

// A command buffer whose fence is done must not stay active for lack of data, or threads waiting
// on it would hang and a pending disable would not finish.
TEST_F(TGLGpuScopeTest, CompletedBufferWithNothingReadyIsNoLongerActive) {
  Enable();
  RecordAndSubmit(a);
  // Buffer a is still marked from its submission, so the scope cannot go off yet; the completion
  // below releases the buffer and thereby sends the end token.
  scope->DisableGpuScopeApi();
  EXPECT_TRUE(scope->IsCmdBufferActive(a));
  driver_.TakeCalls();
  scope->OnCommandBufferCompleted(a, 1);  // the driver has nothing for it
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  std::vector<SentToken> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);

  // Off, a submission of the buffer with its stale monitor marks nothing (no read would clear it),
  // and the monitor is destroyed at the next begin.
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &a), nullptr);
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  driver_.TakeCalls();
  scope->PostBeginCommandBuffer(a);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"destroy m1"}));
}

// Forgetting an active buffer only defers the work: its entry and monitor remain until completion,
// which then destroys the monitor where it would otherwise begin it again.
TEST_F(TGLGpuScopeTest, ForgottenBuffersLoseTheirMonitorsOnceRead) {
  const VkCommandBuffer both[] = {a, b};
  Enable();
  RecordAndSubmit(a);
  RecordAndSubmit(b);  // b gets monitor m2 and is marked too (submitted on its own)
  driver_.TakeCalls();
  scope->ForgetCommandBuffers(1, &a);  // active: kept until read
  EXPECT_TRUE(driver_.TakeCalls().empty());
  // Buffer b is still active too, so forgetting it by way of its pool makes no driver call yet.
  scope->ForgetCommandBuffersFromPool(pool);
  driver_.MakeReady(m1, Chunk(17, 2));
  scope->OnCommandBufferCompleted(a, 1);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"destroy m1"}));
  scope->OnCommandBufferCompleted(b, 1);  // nothing ready, but its fence is done
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"destroy m2"}));
  EXPECT_FALSE(scope->IsCmdPoolActive(pool));
  // Both entries are gone: a later completion finds nothing, and a submission of the two gets a
  // queue monitor as any unmonitored submission does.
  scope->OnCommandBufferCompleted(a, 2);
  // The fake's numbering goes on after m1 and m2 were destroyed, so a newly created monitor is m3.
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 2, both), H<TglGpuScopeMonitor>(3));
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"create m3", "begin q9 m3"}));
}

// After a failed submission no completion will arrive, so whatever PreVkQueueSubmit set has to be
// undone by AbandonVkQueueSubmit, which takes the monitor that call returned, null included.
TEST_F(TGLGpuScopeTest, FailedSubmissionUndoesItsMarksAndReturnsItsQueueMonitor) {
  Enable();
  RecordAndSubmit(a);
  scope->AbandonVkQueueSubmit(nullptr, 1, &a);
  EXPECT_FALSE(scope->IsCmdBufferActive(a));

  TglGpuScopeMonitor monitor = scope->PreVkQueueSubmit(queue, fence, 1, &b);
  ASSERT_NE(monitor, nullptr);
  scope->AbandonVkQueueSubmit(monitor, 1, &b);
  // Doubles as the check on both undo paths: a buffer still marked or a queue monitor still in use
  // would hold the state at disabling, with no completion to move it on.
  scope->DisableGpuScopeApi();  // nothing pending: finished at once
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  EXPECT_EQ(TakeSent().size(), 1u);
}

TEST_F(TGLGpuScopeTest, OversizedDataIsDroppedWithALogLineAndTheBufferReleased) {
  lumagrid::platform::LogCapture log;
  Enable();
  RecordAndSubmit(a);
  // 2^40 bytes is the 1099511627776 in the log line, far beyond what a token's 32-bit size field
  // can express.
  driver_.ClaimSize(m1, size_t{1} << 40);
  scope->OnCommandBufferCompleted(a, 1);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "GPU-scope data of 1099511627776 bytes is too large to report; dropped"));
  // The monitor that still holds the data is not reused: the next recording gets a new one.
  driver_.TakeCalls();
  scope->PostBeginCommandBuffer(a);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"create m2", "begin cba m2"}));
}

// Once a disable is pending, new submissions take no monitor and mark nothing, so the monitors in
// flight drain and the finish goes out as soon as they are read, however busy the application is.
TEST_F(TGLGpuScopeTest, SubmissionsWhileADisableIsPendingGetNoMonitors) {
  Enable();
  RecordAndSubmit(a);
  scope->TrackPrimaryCommandBuffers(pool, 1, &b);
  scope->PostBeginCommandBuffer(b);
  scope->PreEndCommandBuffer(b);
  scope->DisableGpuScopeApi();
  driver_.TakeCalls();

  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &b), nullptr);
  EXPECT_FALSE(scope->IsCmdBufferActive(b));
  EXPECT_EQ(scope->PreVkQueueSubmit(queue, fence, 1, &c), nullptr) << "no queue monitor either";
  scope->MarkSubmittedBuffers(1, &b);
  EXPECT_FALSE(scope->IsCmdBufferActive(b));
  driver_.MakeReady(m2, Chunk(17, 2));
  scope->OnCommandBufferCompleted(b, 2);  // not marked: its monitor is not touched
  EXPECT_TRUE(driver_.TakeCalls().empty());
  EXPECT_EQ(driver_.Reads(), 0);

  driver_.MakeReady(m1, Chunk(17, 2));
  scope->OnCommandBufferCompleted(a, 1);
  std::vector<SentToken> sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header.id, TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED);
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
}

// A device that goes while its set collects ends the collection: the finish goes out with the last
// collecting set, and never for a set that was off.
TEST_F(TGLGpuScopeTest, DestroyingTheLastCollectingSetSendsTheFinish) {
  const VkDevice other = H<VkDevice>(0xD2);
  struct Case {
    const char* name;
    bool enable;
    bool disable;       // with a monitor still in flight
    bool otherEnabled;  // a second device's set still collects
    size_t finishes;
  } cases[] = {
      {"off", false, false, false, 0},
      {"enabled", true, false, false, 1},
      {"disable pending", true, true, false, 1},
      {"another set collects", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scope = TGLGpuScope::GetGpuScope(device);
    if (c.enable) Enable();
    if (c.disable) {
      RecordAndSubmit(a);
      scope->DisableGpuScopeApi();
      ASSERT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeDisabling);
    }
    if (c.otherEnabled) TGLGpuScope::GetGpuScope(other)->EnableGpuScopeApi(1);
    TakeSent();
    TGLGpuScope::DestroyGpuScope(device);
    EXPECT_EQ(TakeSent().size(), c.finishes);
    if (c.otherEnabled) {
      TGLGpuScope::DestroyGpuScope(other);
      EXPECT_EQ(TakeSent().size(), 1u) << "the last one";
    }
  }
  scope = TGLGpuScope::GetGpuScope(device);
}

// An enable that cannot allocate leaves the set off, where nothing reads a monitor again: the marks
// of buffers still in flight go with it, or their next begin, reset or free would wait for ever.
TEST_F(TGLGpuScopeTest, EnableThatCannotAllocateClearsTheMarks) {
  lumagrid::platform::LogCapture log;
  Enable();
  RecordAndSubmit(a);
  ASSERT_TRUE(scope->IsCmdBufferActive(a));
  g_failingArrayAllocations = 1;
  scope->EnableGpuScopeApi(1);
  g_failingArrayAllocations = 0;
  EXPECT_EQ(scope->GetState(), TGLGpuScope::kGpuScopeOff);
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "GPU scope not enabled: no memory for 0 counters"));
  EXPECT_FALSE(scope->IsCmdBufferActive(a));
  EXPECT_FALSE(scope->IsCmdPoolActive(pool));
  // Its monitor is stale: destroyed at the next begin.
  driver_.TakeCalls();
  scope->PostBeginCommandBuffer(a);
  EXPECT_EQ(driver_.TakeCalls(), (std::vector<std::string>{"destroy m1"}));
}

// Whichever thread gets there first, the result is the same: the waits block while a is active and
// return at once when it is not. A wait that let go before the read would store 0 reads, not 1,
// and -1 would mean that nothing was stored.
TEST_F(TGLGpuScopeTest, WaitingApplicationThreadResumesOnceTheMonitorHasBeenRead) {
  Enable();
  RecordAndSubmit(a);
  driver_.MakeReady(m1, Chunk(17, 2));
  std::atomic<int> readsSeenByWaiter{-1};
  std::thread waiter([&] {
    scope->WaitWhileCmdBufferActive(a);
    scope->WaitWhileCmdPoolActive(pool);
    readsSeenByWaiter = driver_.Reads();
  });
  scope->OnCommandBufferCompleted(a, 1);  // the fence-pool thread's part
  waiter.join();
  EXPECT_EQ(readsSeenByWaiter.load(), 1);
}

}  // namespace
