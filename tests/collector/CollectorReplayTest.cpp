// Replaying saved capture files as if a process had sent them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "collector/DVXShimConnection.h"
#include "platform/android/LogCapture.h"
#include "testing/fake_shim/FakeShim.h"
#include "testing/wait/Eventually.h"
#include "tests/collector/CollectorTestSupport.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::platform::LogCapture;
using lumagrid::testing::FakeShim;
using TRV::DVXShimConnection;

// Writes small capture files to a temporary path, loads them with LoadSavedCapture and checks what
// comes out: delegate events, scraped bytes and log lines. A file is put together from FileHeader
// and Report, stored with Write and started with Load; the completion callback then fulfils
// doneWith, which the tests wait on before counting events. Events and scrapes go by the pid in
// the file's header, 77, not by the pid of the test process.
constexpr uint32_t kFilePid = 77;
constexpr int64_t kFileClock = 12345;

// The replay calls back into this fixture from its own thread, so the members it touches must
// outlive the collector.
class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/lumagrid_captureXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    // Replays need no peer: no shim port, so no peer outside this process is ever tried.
    collector = std::make_unique<DVXShimConnection>(&delegate, &delegate,
                                                    DVXShimConnection::Target{static_cast<uint32_t>(getpid()), 0});
  }
  void TearDown() override {
    // The callback passed in Load uses doneWith, which is declared after collector and would be
    // destroyed before it if this were left to the fixture's destructor.
    collector.reset();
    unlink(path.c_str());
  }
  // Mode "wb" truncates, so the file holds exactly these bytes and a test can end it anywhere,
  // even inside a token.
  void Write(const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  static std::vector<uint8_t> FileHeader() {
    const CaptureHeader h{kFilePid, CAPTURE_HEADER_MARKER_VULKAN, kFileClock};
    std::vector<uint8_t> b(sizeof(h));
    std::memcpy(b.data(), &h, sizeof(h));
    return b;
  }
  // The fill byte makes two reports differ, so a byte comparison shows which one was handed out.
  // The payload is 56 bytes, the size named in the log line for a cut token.
  static std::vector<uint8_t> Report(uint8_t fill) {
    return FakeShim::Token(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1, ReportPayload(1, 8, fill).data(), 56);
  }
  // A promise takes a single value, so a test can let only one load run to its end.
  bool Load() {
    return collector->LoadSavedCapture(path, "replay", [this](const std::string& p) { doneWith.set_value(p); });
  }

  LogCapture log;
  RecordingDelegate delegate;
  std::unique_ptr<DVXShimConnection> collector;
  std::string path;
  std::promise<std::string> doneWith;
};

TEST_F(ReplayTest, ReplaysAsAConnectedProcessKeepingTheFilesMarkerAndClock) {
  const auto r1 = Report(0x11), r2 = Report(0x22);
  // This token makes the replay call onCapability between the two reports, which is where the test
  // can stop it.
  const auto gate = FakeShim::Token(TSTREAM_SHIM_INFO_CAPABILITIES, 0, uint32_t{1});
  Write(Concat({FileHeader(), r1, gate, r2}));
  // Hold the replay between the two reports until the first one has been scraped.
  std::promise<void> scraped;
  // A shared_future can be copied into the lambda, while a plain future can only be moved.
  std::shared_future<void> scrapedFuture = scraped.get_future().share();
  delegate.onCapability = [scrapedFuture] { scrapedFuture.wait(); };

  ASSERT_TRUE(Load());
  ASSERT_TRUE(delegate.WaitFor("connected 77 " + path + " | replay"));
  ASSERT_TRUE(delegate.WaitFor("capability 77 1"));
  TRV::DvxScopeBufferData first;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kFilePid, &first));
  EXPECT_EQ(Bytes(first.data, first.size), Concat({FileHeader(), r1}));  // the file's own header
  // The variable lives until the test ends, so its lock is released by hand before the replay is
  // let on to r2.
  first.lock.unlock();
  scraped.set_value();

  // The promise keeps its value, so it does not matter if the callback ran before this call.
  auto done = doneWith.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(done.get(), path);
  EXPECT_EQ(delegate.Count("buffer 77"), 2u);
  EXPECT_EQ(delegate.Count("finished 77"), 1u);
  TRV::DvxScopeBufferData second;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kFilePid, &second));
  // A fresh header after the scrape still describes the file's stream, not today's clock.
  EXPECT_EQ(Bytes(second.data, second.size), Concat({FileHeader(), r2}));
}

// The replay thread is joined as it ends, while its record keeps the data not handed out yet.
TEST_F(ReplayTest, AnEndedReplayThreadIsJoinedBeforeItsDataIsRetrieved) {
  const auto r1 = Report(0x11);
  Write(Concat({FileHeader(), r1}));
  ASSERT_TRUE(Load());
  auto done = doneWith.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // Completion is reported apart from the join, so the count is polled instead of read once.
  EXPECT_TRUE(lumagrid::testing::Eventually([&] { return collector->ThreadsNotJoined() == 0; }, 5s));
  TRV::DvxScopeBufferData data;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(kFilePid, &data));
  EXPECT_EQ(Bytes(data.data, data.size), Concat({FileHeader(), r1}));
}

TEST_F(ReplayTest, AFileEndingInsideATokenEndsTheReplayAfterTheWholeTokens) {
  const auto r1 = Report(0x11), r2 = Report(0x22);
  // The 30 bytes take in the header of r2 and part of its payload, so the size of 56 is known but
  // cannot be read in full.
  Write(Concat({FileHeader(), r1, std::vector<uint8_t>(r2.begin(), r2.begin() + 30)}));
  ASSERT_TRUE(Load());
  auto done = doneWith.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(delegate.Count("buffer 77"), 1u);
  EXPECT_EQ(delegate.Count("finished 77"), 1u);
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Failed to read a 56 byte token from capture file '" + path +
                                      "', aborting the file load."));
}

TEST_F(ReplayTest, AHostileTokenSizeEndsTheReplay) {
  // The size is the largest 32-bit value: printed as signed it would read -1, and adding to it in
  // 32 bits would wrap round.
  Write(Concat({FileHeader(), Bytes(TSTREAMHeader{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 0xFFFFFFFFu, 0})}));
  ASSERT_TRUE(Load());
  auto done = doneWith.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Failed to read a 4294967295 byte token from capture file '" +
                                      path + "', aborting the file load."));
  EXPECT_EQ(delegate.Count("buffer 77"), 0u);
}

// A token size within the token limit but past the file's end ends the replay as well, before any room
// is made for it.
TEST_F(ReplayTest, ATokenSizePastTheFilesEndEndsTheReplay) {
  // This is 62914560 bytes, while only 100 follow the header in the file.
  constexpr uint32_t kClaimed = 60u << 20;
  Write(Concat({FileHeader(), Report(0x11),
                Bytes(TSTREAMHeader{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, kClaimed, 0}),
                std::vector<uint8_t>(100, 0)}));
  ASSERT_TRUE(Load());
  auto done = doneWith.get_future();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Failed to read a " + std::to_string(kClaimed) +
                                      " byte token from capture file '" + path + "', aborting the file load."));
  EXPECT_EQ(delegate.Count("buffer 77"), 1u);
}

TEST_F(ReplayTest, FilesThatCannotBeOpenedOrHaveNoHeaderAreRefused) {
  EXPECT_FALSE(collector->LoadSavedCapture("/nonexistent/capture.bin", "x", nullptr));
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Could not open capture file '/nonexistent/capture.bin'"));
  // Ten bytes are too few for a CaptureHeader, so the file opens but the load is refused before
  // any event reaches the delegate.
  Write(std::vector<uint8_t>(10, 0));
  EXPECT_FALSE(Load());
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Failed to read the capture header from capture file '" + path + "'"));
  EXPECT_TRUE(delegate.Lines().empty());
}

}  // namespace
}  // namespace lumagrid::collector_test
