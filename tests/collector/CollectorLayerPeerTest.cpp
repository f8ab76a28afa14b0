// The collector against a stand-in for the layer's server on this process's abstract address.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "collector/DVXShimConnection.h"
#include "platform/android/LogCapture.h"
#include "platform/android/log.h"
#include "testing/fake_shim/FakeShim.h"
#include "tests/collector/CollectorTestSupport.h"

namespace lumagrid::collector_test {
namespace {

using lumagrid::platform::LogCapture;
using lumagrid::testing::FakeShim;
using TRV::DVXShimConnection;

// Plays the layer's side of the connection with a fake server, so the tests choose exactly which
// tokens the collector sees. The fixture opens the server under this process's name, starts a
// collector and waits for its first token; the tests then send identity, device and report tokens
// and check the delegate's lines, the log and what the collector sent back. The last test uses no
// fixture: it forks a child that owns the server, so the peer's process id is the wrong one. When
// the address is taken, the tests skip instead of failing.
std::string OwnServerName() { return "trvServer" + std::to_string(getpid()); }

// The in-process collector without a shim port: only the layer's address is tried.
DVXShimConnection::Target OwnLayerOnly() { return {static_cast<uint32_t>(getpid()), 0}; }

TSTREAMVkDeviceInfoPayload Device(const char* renderer) {
  TSTREAMVkDeviceInfoPayload d{};
  d.size = sizeof(d);
  d.device = 0xD1;
  // The copy stops one byte short of the array, and the zeroed struct supplies the terminator.
  std::strncpy(d.renderer, renderer, sizeof(d.renderer) - 1);
  return d;
}

class LayerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = FakeShim::Unix(OwnServerName());
    if (!layer) GTEST_SKIP() << "another process holds this process's layer address";
    collector = std::make_unique<DVXShimConnection>(&delegate, &delegate, OwnLayerOnly());
    ASSERT_TRUE(layer->WaitForTokens(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 1, 5s));
  }
  void TearDown() override { collector.reset(); }

  void Identify(const char* renderer) {
    TSTREAMProcessIdentityPayload identity{};
    std::strcpy(identity.processName, "vkcube");
    identity.processId = pid;
    ASSERT_TRUE(layer->SendToken(TSTREAM_TGC_INFO_PROCESS_IDENTITY, pid, identity));
    // The device goes last because its arrival completes the identification, and the connected
    // line must already carry the process name.
    ASSERT_TRUE(layer->SendToken(TSTREAM_VK_INFO_DEVICE, pid, Device(renderer)));
  }

  const uint32_t pid = static_cast<uint32_t>(getpid());
  LogCapture log;
  RecordingDelegate delegate;
  std::unique_ptr<FakeShim> layer;
  std::unique_ptr<DVXShimConnection> collector;
};

TEST_F(LayerPeerTest, IdentifiesTheLayerByItsFirstDeviceAndTranslatesCaptureModes) {
  Identify("Corvane (TM) 640");
  const std::string connected = "connected " + std::to_string(pid) + " vkcube | Corvane (TM) 640";
  ASSERT_TRUE(delegate.WaitFor(connected));
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: GfxConnection: state is ready for app 'vkcube'"));
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: Successfully connected to unix socket server"));
  ASSERT_TRUE(layer->SendToken(TSTREAM_VK_INFO_DEVICE, pid, Device("Second device")));  // no effect

  // Each row pairs the requested mode with the one expected on the wire: 6 becomes 1, 7 becomes 5,
  // and 2 passes unchanged.
  struct {
    uint32_t mode, sent;
  } const modes[] = {{6, 1}, {7, 5}, {2, 2}};
  size_t enables = 0;
  for (const auto& m : modes) {
    collector->BeginCapture(pid, 1, m.mode, false);
    // Received tokens add up over the loop, so the wait is for a running total of 1, 2 and 3, and
    // back() picks the newest.
    ASSERT_TRUE(layer->WaitForTokens(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, ++enables, 5s));
    EXPECT_EQ(layer->ReceivedWithId(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE).back().payload,
              Bytes(TSTREAMGpuScopeApiEnablePayload{8, m.sent}));
  }
  EXPECT_EQ(delegate.Count(connected), 1u);

  // Reports of the layer are marked as a Vulkan stream.
  ASSERT_TRUE(
      layer->SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 0xD1, ReportPayload(0xD1, 8, 1).data(), 56));
  ASSERT_TRUE(delegate.WaitFor("buffer " + std::to_string(pid)));
  // This object and the lock inside it end with the test body, before TearDown destroys the
  // collector.
  TRV::DvxScopeBufferData out;
  ASSERT_TRUE(collector->ScrapeThenFlushCaptureBuffer(pid, &out));
  const auto header = TStreamLoad<CaptureHeader>(out.data);
  EXPECT_EQ(header.marker, CAPTURE_HEADER_MARKER_VULKAN);
  EXPECT_EQ(header.pid, pid);
}

TEST_F(LayerPeerTest, ARendererNameWithoutTerminatorIsCutTo127Characters) {
  TSTREAMProcessIdentityPayload identity{};
  std::memset(identity.processName, 'n', sizeof(identity.processName));  // no terminator either
  identity.processId = pid;
  ASSERT_TRUE(layer->SendToken(TSTREAM_TGC_INFO_PROCESS_IDENTITY, pid, identity));
  TSTREAMVkDeviceInfoPayload d = Device("");
  std::memset(d.renderer, 'r', sizeof(d.renderer));
  // The padding gets the same letter, so no zero byte in it can end the name by luck; the result
  // must still be 127 characters.
  std::memset(&d.pad2, 'r', sizeof(d.pad2));
  ASSERT_TRUE(layer->SendToken(TSTREAM_VK_INFO_DEVICE, pid, d));
  ASSERT_TRUE(delegate.WaitFor("connected " + std::to_string(pid) + " " + std::string(127, 'n') + " | " +
                               std::string(127, 'r')));
}

// The address drops the last pid digit, so a neighbouring process can own it: the collector must
// refuse a server that is not its own process.
TEST(LayerPeerCredentials, AServerOfAnotherProcessIsRefused) {
  collector_test::RecordingDelegate delegate;
  LogCapture log;
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const std::string name = OwnServerName();
  const pid_t child = fork();  // before any thread of ours exists
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // never outlive a parent that failed half-way
    auto server = FakeShim::Unix(name);
    char state = server ? '1' : '0';
    (void)!write(toParent[1], &state, 1);
    if (server) {
      // Reports once the collector has connected and hung up again.
      state = server->WaitForClients(1, 10s) && server->WaitForClientClosed(10s) ? '2' : '0';
      (void)!write(toParent[1], &state, 1);
    }
    char c;
    (void)!read(toChild[0], &c, 1);
    _exit(0);
  }
  auto finish = [&] {
    (void)!write(toChild[1], "x", 1);
    waitpid(child, nullptr, 0);
  };
  char state = 0;
  ASSERT_EQ(read(toParent[0], &state, 1), 1);
  if (state != '1') {
    finish();
    GTEST_SKIP() << "another process holds this process's layer address";
  }
  {
    DVXShimConnection collector(&delegate, &delegate, OwnLayerOnly());
    ASSERT_EQ(read(toParent[0], &state, 1), 1);
    EXPECT_EQ(state, '2');
    std::this_thread::sleep_for(350ms);  // several more refused attempts
  }
  finish();
  const std::string refused = "The server at '" + name + "' belongs to process " + std::to_string(child) +
                              ", not to this process. Closing the connection.";
  EXPECT_TRUE(log.Contains("TRV", "GLESCollector: " + refused, ANDROID_LOG_WARN));
  EXPECT_EQ(log.CountContaining(refused), 1u);  // said once, however often it is retried
  EXPECT_EQ(log.CountContaining("Successfully connected to unix socket server"), 0u);
  EXPECT_TRUE(delegate.Lines().empty());
}

// Before its own layer listens, the in-process collector may reach whatever listens on the shim port.
// A peer there that names another process must not take the collector: it is closed, and the
// collector goes on until its own layer answers.
TEST(LayerPeerImpostor, APeerOfAnotherProcessOnTheShimPortCannotTakeTheCollector) {
  const uint32_t pid = static_cast<uint32_t>(getpid());
  RecordingDelegate delegate;
  LogCapture log;
  auto impostor = FakeShim::Impostor(99999, "impostor");
  ASSERT_NE(impostor, nullptr);
  DVXShimConnection collector(&delegate, &delegate, DVXShimConnection::Target{pid, impostor->Port()});
  ASSERT_TRUE(impostor->WaitForClients(1, 5s));
  ASSERT_TRUE(impostor->WaitForClientClosed(5s));
  EXPECT_TRUE(log.Contains("TRV",
                           "GLESCollector: [pid:99999] Process 'impostor' is not process " + std::to_string(pid) +
                               ", which this collector serves. Closing the connection.",
                           ANDROID_LOG_WARN));

  auto layer = FakeShim::Unix(OwnServerName());
  if (!layer) GTEST_SKIP() << "another process holds this process's layer address";
  TSTREAMProcessIdentityPayload identity{};
  std::strcpy(identity.processName, "vkcube");
  identity.processId = pid;
  layer->Answer(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS,
                Concat({layer->Frame(FakeShim::Token(TSTREAM_TGC_INFO_PROCESS_IDENTITY, pid, identity)),
                        layer->Frame(FakeShim::Token(TSTREAM_VK_INFO_DEVICE, pid, Device("Corvane (TM) 640")))}));
  const std::string connected = "connected " + std::to_string(pid) + " vkcube | Corvane (TM) 640";
  ASSERT_TRUE(delegate.WaitFor(connected, 1, 10s));
  EXPECT_EQ(delegate.Lines(), std::vector<std::string>{connected});
}

}  // namespace
}  // namespace lumagrid::collector_test
