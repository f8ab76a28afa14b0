// What a peer can make the collector hold for one process: the capture buffers stay within the capture
// data bound whatever the peer sends, and a capture's start leaves nothing of an earlier one behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "collector/CaptureDataBound.h"
#include "collector/DVXShimConnection.h"
#include "platform/android/LogCapture.h"
#include "testing/fake_shim/FakeShim.h"
#include "tests/collector/CollectorTestSupport.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::platform::LogCapture;
using lumagrid::testing::FakeShim;
using TRV::DVXShimConnection;
using Submits = std::unordered_map<uint64_t, std::vector<TRV::VulkanAPITracePacket>>;

constexpr uint32_t kPid = 4242;
constexpr uint32_t kQueueSubmitRecord = 0x0B050013u;

class CollectorCaptureBound : public ::testing::Test {
 protected:
  void SetUp() override {
    shim = FakeShim::Tcp(0);
    ASSERT_NE(shim, nullptr);
    // A collector outside the traced process, for process kPid behind the shim's port.
    collector = std::make_unique<DVXShimConnection>(&delegate, &delegate, DVXShimConnection::Target{kPid, shim->Port()});
    ASSERT_TRUE(shim->WaitForClients(1, 5s));
    ASSERT_TRUE(shim->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
    ASSERT_TRUE(shim->SendProcess(kPid, "com.example.game", "Corvane (TM) 640"));
    ASSERT_TRUE(delegate.WaitFor("connected 4242 com.example.game | Corvane (TM) 640"));
  }
  void TearDown() override { collector.reset(); }

  // Tokens are handled in order on one thread: once this capability is seen, everything before it was.
  void Sync() {
    static uint32_t word = 100;
    ++word;
    ASSERT_TRUE(shim->SendToken(TSTREAM_SHIM_INFO_CAPABILITIES, 0, word));
    ASSERT_TRUE(delegate.WaitFor("capability 4242 " + std::to_string(word)));
  }
  bool SendSubmit(uint32_t callIndex) {
    const auto p = QueueSubmitPayload(callIndex, 0xD0, 0xE0, 1, {0xC1});
    return shim->SendToken(kQueueSubmitRecord, kPid, p.data(), static_cast<uint32_t>(p.size()));
  }
  std::vector<uint32_t> TakeSubmissionIds() {
    Submits submits;
    EXPECT_TRUE(collector->ScrapeThenFlushVulkanAPITraceData(kPid, submits));
    std::vector<uint32_t> ids;
    for (const auto& p : submits[0xD0]) ids.push_back(p.submissionID);
    return ids;
  }

  LogCapture log;
  RecordingDelegate delegate;
  std::unique_ptr<FakeShim> shim;
  std::unique_ptr<DVXShimConnection> collector;
};

TEST_F(CollectorCaptureBound, CaptureStartLeavesNothingOfAnEarlierCapture) {
  ASSERT_TRUE(SendSubmit(1));
  const auto report = ReportPayload(0xD0, 8, 0xA1);
  ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, report.data(),
                              static_cast<uint32_t>(report.size())));
  Sync();
  collector->BeginCapture(kPid, 1, 6, false);
  EXPECT_TRUE(TakeSubmissionIds().empty());
  EXPECT_FALSE(collector->ScrapeThenFlushCaptureBuffer(kPid, nullptr));

  ASSERT_TRUE(SendSubmit(2));
  Sync();
  EXPECT_EQ(TakeSubmissionIds(), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(TakeSubmissionIds().empty());
}

// A peer sending far more than the bound between two retrievals: the buffer filling keeps at most half
// the bound (the other half is the buffer handed out), the rest is dropped and counted, and the capture
// says so in one line at its end: its end confirmation, or else its final retrieval.
TEST_F(CollectorCaptureBound, FloodingPeerLeavesTheCaptureBuffersWithinTheBound) {
  constexpr uint32_t kFrames = 10000;
  constexpr uint32_t kTokenBytes = 32 << 10;
  const uint64_t half = TRV::CaptureDataBoundBytes() / 2;
  ASSERT_GT(uint64_t{kFrames} * kTokenBytes, 2 * half) << "the flood must pass the whole bound";
  const std::vector<uint8_t> report =
      ReportPayload(0xD0, kTokenBytes - sizeof(TSTREAMHeader) - sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK), 0x5A);
  ASSERT_EQ(report.size() + sizeof(TSTREAMHeader), kTokenBytes);
  const std::vector<uint8_t> frame = shim->Frame(FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1,
                                                                 report.data(), static_cast<uint32_t>(report.size())));
  const uint64_t kept = (half - sizeof(CaptureHeader)) / kTokenBytes;
  const uint64_t dropped = kFrames - kept;
  const std::string line = "GLESCollector: [pid:4242] Capture data dropped beyond the " +
                           std::to_string(TRV::CaptureDataBoundBytes() >> 20) + " MiB bound: " +
                           std::to_string(dropped * kTokenBytes) + " bytes in " + std::to_string(dropped) +
                           " GPU-scope reports.";
  auto flood = [&] {
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(shim->Send(frame)) << i;
    Sync();
  };
  auto retrieve = [&](uint64_t reports) {
    TRV::DvxScopeBufferData out;
    ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kPid, &out));
    EXPECT_EQ(out.size, sizeof(CaptureHeader) + reports * kTokenBytes);
    EXPECT_LE(out.size, half);
    out.lock.unlock();
  };

  {
    SCOPED_TRACE("ended by its confirmation");
    collector->BeginCapture(kPid, 1, 6, false);
    flood();
    retrieve(kept);
    EXPECT_EQ(delegate.Count("buffer 4242"), kept);
    EXPECT_EQ(log.CountContaining("Capture data dropped"), 0u);  // not while the capture runs
    ASSERT_TRUE(shim->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_FINISHED, 0, nullptr, 0));
    ASSERT_TRUE(delegate.WaitFor("finished 4242"));
    EXPECT_TRUE(log.Contains("TRV", line));
    EXPECT_EQ(log.CountContaining("Capture data dropped"), 1u);
    collector->EndCapture(kPid);
    EXPECT_FALSE(collector->ScrapeThenFlushCaptureBuffer(kPid, nullptr));
    EXPECT_EQ(log.CountContaining("Capture data dropped"), 1u);
  }
  {
    SCOPED_TRACE("a capture within the bound, then one ended by its final retrieval alone");
    collector->BeginCapture(kPid, 1, 6, false);
    ASSERT_TRUE(shim->Send(frame));
    Sync();
    collector->EndCapture(kPid);
    retrieve(1);
    collector->BeginCapture(kPid, 1, 6, false);
    flood();
    collector->EndCapture(kPid);
    EXPECT_EQ(log.CountContaining("Capture data dropped"), 1u);
    retrieve(kept);
    EXPECT_EQ(log.CountContaining(line), 2u);
    EXPECT_EQ(log.CountContaining("Capture data dropped"), 2u);
  }
}

}  // namespace
}  // namespace lumagrid::collector_test
