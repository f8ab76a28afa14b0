#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"
#include "platform/android/LogCapture.h"
#include "tests/shim/LayerServerFixture.h"

namespace lumagrid::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Turns a plain number into a handle. The tests use it only as a key and an identity, so no Vulkan
// device has to exist; 0x10 later shows up in the recorded calls as 16.
VkDevice Dev(uint64_t handle) { return reinterpret_cast<VkDevice>(handle); }

// The full name with the last digit still goes in, but the address bytes carry a zero in its
// place: pid 12345 gives the name trvServer12345 and the path bytes 0, trvServer1234, 0. The
// test's own client must build the same bytes, or no other test here could connect.
TEST(LayerAddress, LastDigitOfThePidIsReplacedByAZeroByte) {
  struct Case {
    int32_t pid;
    const char* name;
    std::string bytes;  // sun_path up to the address length
  };
  // The byte strings are built with an explicit length because they start and end with a zero
  // byte, at which a plain C string would stop. For pid 7 that is 1 + 9 + 1 = 11 bytes.
  const Case cases[] = {
      {7, "trvServer7", std::string("\0trvServer\0", 11)},
      {12345, "trvServer12345", std::string("\0trvServer1234\0", 15)},
  };
  for (const Case& c : cases) {
    char name[32];
    TGLConnection::BuildServerName(c.pid, name, sizeof(name));
    EXPECT_STREQ(name, c.name);

    sockaddr_un server;
    socklen_t serverLength = 0;
    ASSERT_TRUE(DvxSocket::BuildAbstractAddress(name, &server, &serverLength));
    // The 3 is two bytes of address family plus the leading zero of an abstract name. For
    // trvServer7 the length is 10 + 3 = 13, which leaves 11 bytes of sun_path once the family is
    // taken off.
    EXPECT_EQ(serverLength, strlen(c.name) + 3);
    EXPECT_EQ(std::string(server.sun_path, serverLength - 2), c.bytes);

    const LayerAddress client = LayerAddressFor(c.pid);
    EXPECT_EQ(client.length, serverLength);
    // Compares the family and the used path bytes only; whatever lies in the structure after the
    // address length plays no part in the address.
    EXPECT_EQ(memcmp(&client.address, &server, serverLength), 0) << c.pid;
  }
}

using LayerServer = LayerServerTest;

TEST_F(LayerServer, ReportClientsSendsIdentityDevicesInOrderAndCapabilities) {
  Cache()->SetRenderString("Corvane (TM) 640");
  Cache()->SetGpuScopeSupported(true);
  // Registered out of order on purpose: the report must list the devices by ascending handle, not
  // in order of registration.
  for (uint64_t handle : {0x3000u, 0x1000u, 0x2000u}) Cache()->RegisterDevice(Dev(handle));
  TStreamClient client;
  Connect(client);

  const std::vector<Token> report = ReportClients(client);
  // One identity token, three device tokens and one capabilities token, in that order; the indexes
  // 0, 1 to 3 and 4 below rely on it.
  ASSERT_EQ(report.size(), 5u);
  const uint32_t pid = static_cast<uint32_t>(getpid());
  for (size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i].sequence, i) << "the first frame is 0 and the report is contiguous";
    EXPECT_EQ(report[i].header.instance, pid);
  }
  ProcessIdentity identity;
  ASSERT_TRUE(DecodeProcessIdentity(report[0], &identity));
  EXPECT_EQ(report[0].header.size, sizeof(TSTREAMProcessIdentityPayload));
  EXPECT_EQ(identity.name, program_invocation_short_name);
  EXPECT_EQ(identity.pid, pid);
  const uint64_t ascending[] = {0x1000, 0x2000, 0x3000};
  for (size_t i = 0; i < 3; ++i) {
    DeviceInfo device;
    ASSERT_TRUE(DecodeDeviceInfo(report[1 + i], &device));
    EXPECT_EQ(device.size, 280u);
    EXPECT_EQ(device.device, ascending[i]);
    EXPECT_EQ(device.renderer, "Corvane (TM) 640");
  }
  Capabilities caps;
  ASSERT_TRUE(DecodeCapabilities(report[4], &caps));
  EXPECT_EQ(caps.size, 12u);
  EXPECT_EQ(caps.pid, pid);
  EXPECT_EQ(caps.flags, 3u);

  // Without the GPU scope, and after the devices are destroyed: identity, then flags 1.
  Cache()->SetGpuScopeSupported(false);
  // Only the device tokens depend on registration, so the next report shrinks from five tokens to
  // two. Dropping scope support as well takes the flags from 3 to 1.
  for (uint64_t handle : ascending) Cache()->UnregisterDevice(Dev(handle));
  const std::vector<Token> bare = ReportClients(client);
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[0].header.id, TSTREAM_TGC_INFO_PROCESS_IDENTITY);
  // The first report used 0 to 4, and numbering goes on within the same connection.
  EXPECT_EQ(bare[0].sequence, 5u);
  ASSERT_TRUE(DecodeCapabilities(bare[1], &caps));
  EXPECT_EQ(caps.flags, 1u);
}

// The counter belongs to the server and not to a connection: the first client sees 0 and 1, the
// second starts at 2. A send with no client fails and must not use up a number, or the second
// report would start at 3.
TEST_F(LayerServer, SequenceNumbersContinueAcrossClientsAndNothingIsSentBetween) {
  TStreamClient first;
  Connect(first);
  ASSERT_EQ(ReportClients(first).back().sequence, 1u);
  first.Close();
  // Wait until the server has noticed the close. Before that it may still count the old client as
  // connected, and the send below could succeed.
  ASSERT_TRUE(WaitForState(TGLListening));

  TGLConnection* server = TGLConnection::GetConnection();
  const uint32_t word = 0;
  EXPECT_FALSE(server->SendToken(TSTREAM_VK_PROFILER_CAPTURE_STARTED, 1, &word, 4, 0, nullptr, nullptr));

  TStreamClient second;
  Connect(second);
  const std::vector<Token> report = ReportClients(second);
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0].sequence, 2u);
  EXPECT_EQ(report[1].sequence, 3u);
}

// Input that ends the connection: the server drops only that client and listens again 250 ms later.
TEST_F(LayerServer, ForeignGroupsAndOversizedPayloadsCloseTheConnection) {
  struct Case {
    const char* what;
    TSTREAMHeader header;
  };
  // Each case sends a header alone, with no payload after it, so the server has to close on what
  // the header says. Waiting for the announced bytes first would leave WaitForClose without an
  // answer.
  const Case cases[] = {
      {"CTX group", {TSTREAM_CTX_INFO_CONTEXT, 0, 0}},
      {"SHIM group", {TSTREAM_SHIM_INFO_PROCESS, 0, 0}},
      {"payload over the cap", {TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER, TGLConnection::kMaxInboundPayload + 1, 0}},
      {"4 GiB payload", {TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 0xFFFFFFFFu, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStreamClient client;
    Connect(client);
    ASSERT_TRUE(client.SendBytes(&c.header, sizeof(c.header)));
    EXPECT_TRUE(client.WaitForClose());
    const auto closed = steady_clock::now();

    TStreamClient next;
    Connect(next);
    // The bound is below the 250 ms pause because the clock starts only when the client has seen
    // the close, by which time part of the pause may have passed.
    EXPECT_GE(steady_clock::now() - closed, milliseconds(200));
    EXPECT_EQ(ReportClients(next).size(), 2u);
  }
}

// Input that is logged and dropped: the connection stays and the next token is served.
TEST_F(LayerServer, UnhandledAndShortTokensAreLoggedAndTheConnectionStays) {
  struct Case {
    uint32_t id;
    uint32_t size;
    const char* log;
  };
  // Two ways to be dropped: an id with no handler in an accepted group, or a known id whose
  // payload is shorter than its structure. The short ones are logged with the received and the
  // needed size.
  const Case cases[] = {
      {TSTREAM_TGC_INFO_PROCESS_IDENTITY, 0, "Unhandled TGC token"},
      {TSTREAM_EGL_TXPROFILER_FRAME_RATE, 8, "Unhandled EGL token"},
      {0x0B020009u, 0, "Unhandled vulkan token"},
      {TSTREAM_VK_PROFILER_REQUEST_FRAME, 4, "Ignored token 0xb020001: 4 payload bytes, 16 needed"},
      {TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER, 7, "Ignored token 0x1020010: 7 payload bytes, 8 needed"},
      {TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 20, "Ignored token 0x1020018: 20 payload bytes, 24 needed"},
      {TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, 4, "Ignored token 0x1020019: 4 payload bytes, 8 needed"},
  };
  TStreamClient client;
  Connect(client);
  // All cases share one connection, so a case that closed it would also make the ones after it
  // fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    platform::LogCapture log;
    const std::vector<uint8_t> payload(c.size, 0xEE);
    ASSERT_TRUE(client.SendToken(c.id, 0, payload.data(), c.size));
    // The full reply shows that the server skipped the payload of the bad token correctly and
    // found the next header; it also ensures the log line is written before it is looked for.
    EXPECT_EQ(ReportClients(client).size(), 2u);
    EXPECT_TRUE(log.Contains("TRV.VulkanShim", c.log)) << c.log;
  }
  // The 7-byte delimiter token was filled with 0xEE; the default value shows that no part of it
  // was applied.
  EXPECT_EQ(Cache()->GetFrameDelimiters(), TSTREAM_FRAME_DELIMITER_DEFAULT);
}

// A receive time-out in the middle of a payload must keep the bytes already read. If the server
// started over, the last three bytes would be taken for the beginning of a new header.
TEST_F(LayerServer, PayloadSplitAcrossAReceiveTimeoutIsHandledOnce) {
  TStreamClient client;
  Connect(client);
  platform::LogCapture log;
  TSTREAMSetFrameDelimiterPayload payload{};
  payload.flags = 0x4;
  const TSTREAMHeader header{TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER, sizeof(payload), 0};
  ASSERT_TRUE(client.SendBytes(&header, sizeof(header)));
  ASSERT_TRUE(client.SendBytes(&payload, 5));  // the flags word straddles the pause
  // The extra 300 ms make sure that at least one receive runs out while the payload is incomplete.
  std::this_thread::sleep_for(milliseconds(TGLConnection::kReceiveTimeoutMs + 300));
  ASSERT_TRUE(client.SendBytes(reinterpret_cast<const uint8_t*>(&payload) + 5, sizeof(payload) - 5));

  EXPECT_EQ(ReportClients(client).size(), 2u);
  EXPECT_EQ(Cache()->GetFrameDelimiters(), 0x4u);
  EXPECT_EQ(log.CountContaining("TSTREAM_TGC_TXPROFILER_SET_FRAME_DELIMITER"), 1u);
}

TEST_F(LayerServer, SendFormsBuildHeadersAndRefuseMismatchedSizes) {
  TStreamClient client;
  Connect(client);
  TGLConnection* server = TGLConnection::GetConnection();

  uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t four[4] = {9, 10, 11, 12};
  const TSTREAMHeader wrong{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 16, 1};
  // The header announces 16 bytes but the parts add up to 8 + 4 = 12, so the send is refused
  // before anything reaches the stream.
  EXPECT_FALSE(server->SendToken(&wrong, eight, 8, four, 4));
  EXPECT_FALSE(server->SendToken(nullptr, eight, 8, four, 4));

  // A report of 1,000 data bytes: header size 1,048, frame length 1,060.
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  // The announced size must equal both parts together: 48 bytes of head plus 1,000 of data. The
  // frame length adds the 12-byte token header.
  std::vector<uint8_t> data(1000, 0x77);
  const TSTREAMHeader report{TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_REPORT, 1048, 0xABCD};
  EXPECT_TRUE(server->SendToken(&report, &head, sizeof(head), data.data(), 1000));

  // Seven-argument form: null extra parts count nothing.
  const void* parts[] = {four, nullptr, eight};
  // The second part is null, so its 100 is ignored and the payload is 3 + 4 + 2 = 9 bytes.
  const uint32_t sizes[] = {4, 100, 2};
  EXPECT_TRUE(server->SendToken(0x0B050077u, 42, eight, 3, 3, parts, sizes));
  // A null payload counts as empty despite its size of 3, and without a size array the extra parts
  // are left out too; a token with size 0 still goes out.
  EXPECT_TRUE(server->SendToken(0x0B050078u, 43, nullptr, 3, 3, parts, nullptr));

  Token token = Read(client);
  EXPECT_EQ(token.sequence, 0u) << "refused sends take no sequence number";
  EXPECT_EQ(token.header.size, 1048u);
  EXPECT_EQ(token.header.instance, 0xABCDu);
  EXPECT_EQ(std::vector<uint8_t>(token.payload.begin() + 48, token.payload.end()), data);

  token = Read(client);
  EXPECT_EQ(token.header.id, 0x0B050077u);
  EXPECT_EQ(token.header.instance, 42u);
  EXPECT_EQ(token.payload, (std::vector<uint8_t>{1, 2, 3, 9, 10, 11, 12, 1, 2}));

  token = Read(client);
  EXPECT_EQ(token.header.id, 0x0B050078u);
  EXPECT_EQ(token.header.size, 0u);
}

// Collects the hook calls as text. The mutex is needed because hooks run on the server's thread
// for client tokens and on the test's thread for direct cache calls.
struct OpsLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(s));
  }
  // Hands over the calls so far and empties the list in one step under the lock, so that no call
  // is lost or reported twice.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }
};
// One log for the whole process, never deleted, so a hook that runs late still finds it. Calls not
// taken by one test would appear in the next.
OpsLog& Ops() {
  static OpsLog* log = new OpsLog;
  return *log;
}

// Replaces the cache's device hooks with recorders. Handles are written in decimal, so a clock
// call for device 0x10 with state 0 reads "clock 16 0". The lambdas capture nothing and reach the
// log through Ops().
void InstallRecordingOps() {
  TGLStateCache::DeviceOps ops;
  ops.queueClockControl = [](VkDevice d, uint32_t state) {
    Ops().Add("clock " + std::to_string(reinterpret_cast<uint64_t>(d)) + " " + std::to_string(state));
  };
  ops.synchronizeClocks = [](VkDevice d) { Ops().Add("sync " + std::to_string(reinterpret_cast<uint64_t>(d))); };
  ops.applyGpuScope = [](VkDevice d, bool enable, uint32_t mode) {
    Ops().Add("scope " + std::to_string(reinterpret_cast<uint64_t>(d)) + (enable ? " on " : " off ") +
              std::to_string(mode));
  };
  ops.setGpuScopeCounter = [](bool add, uint32_t group, uint32_t countable) {
    Ops().Add(std::string(add ? "add " : "remove ") + std::to_string(group) + "," + std::to_string(countable));
  };
  TGLStateCache::GetCache()->SetDeviceOps(ops);
}

using Calls = std::vector<std::string>;

// A request only marks the device; the next NewFrame starts the capture and the one after it ends
// it. Both marks carry frame number 1, the count after the first present, although the device
// reaches 3 by the end.
TEST_F(LayerServer, RequestedFrameIsCapturedBetweenTheNextTwoPresents) {
  InstallRecordingOps();
  Cache()->SetDcvsControl(true);
  Cache()->RegisterDevice(Dev(0x10));
  TStreamClient client;
  Connect(client);

  // Requests for handles the layer never created are not recorded.
  TSTREAMVkRequestFramePayload request{};
  request.device = 0xDEAD;
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_REQUEST_FRAME, 0, &request, sizeof(request)));
  request.device = 0x10;
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_REQUEST_FRAME, 0, &request, sizeof(request)));
  ReportClients(client);  // both requests have been handled
  EXPECT_FALSE(Cache()->IsDeviceRegistered(Dev(0xDEAD)));
  TGLStateCache::StatePerContext state;
  ASSERT_TRUE(Cache()->GetDeviceState(Dev(0x10), &state));
  EXPECT_TRUE(state.frameRequested);

  // First present: it uses up the request, turns clock control off, synchronizes the clocks and
  // sends the begin mark.
  Cache()->NewFrame(Dev(0x10));
  EXPECT_EQ(Cache()->GetConnectionState(), TGLCapturing);
  EXPECT_FALSE(Cache()->RequestFrameCapture(Dev(0x10))) << "no request while capturing";
  // Second present: it sends the end mark, returns the state to TGLConnected and turns clock
  // control on again.
  Cache()->NewFrame(Dev(0x10));
  EXPECT_EQ(Cache()->GetConnectionState(), TGLConnected);
  Cache()->NewFrame(Dev(0x10));

  FrameMark mark;
  Token token = Read(client);
  ASSERT_TRUE(DecodeFrameMark(token, &mark));
  EXPECT_EQ(token.header.id, TSTREAM_TGC_TXPROFILER_FRAME_BEGIN);
  EXPECT_EQ(mark.size, 16u);
  EXPECT_EQ(mark.frameNumber, 1u);
  EXPECT_EQ(mark.device, 0x10u);
  token = Read(client);
  ASSERT_TRUE(DecodeFrameMark(token, &mark));
  EXPECT_EQ(token.header.id, TSTREAM_TGC_TXPROFILER_FRAME_END);
  EXPECT_EQ(mark.frameNumber, 1u);
  // Three tokens are the identity, the one registered device and the capabilities.
  EXPECT_EQ(ReportClients(client).size(), 3u) << "the third present sent nothing";
  EXPECT_EQ(Ops().Take(), (Calls{"clock 16 0", "sync 16", "clock 16 1"}));
  ASSERT_TRUE(Cache()->GetDeviceState(Dev(0x10), &state));
  EXPECT_EQ(state.frameNumber, 3u);
}

// Starting and stopping by token needs no present and covers both devices by ascending handle,
// though 0x20 was registered first. Starting does clock and sync for one device before moving to
// the next.
TEST_F(LayerServer, ImmediateCaptureTokensStartAndStopOnEveryDevice) {
  InstallRecordingOps();
  Cache()->SetDcvsControl(true);
  Cache()->RegisterDevice(Dev(0x20));
  Cache()->RegisterDevice(Dev(0x10));
  TStreamClient client;
  Connect(client);

  Cache()->StopCaptureImmediate();  // not capturing: nothing happens
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_START_CAPTURE));
  // Reading the token first makes the state check below meaningful; it relies on the server
  // entering TGLCapturing before it sends this token.
  EXPECT_EQ(Read(client).header.id, TSTREAM_VK_PROFILER_CAPTURE_STARTED);
  EXPECT_EQ(Cache()->GetConnectionState(), TGLCapturing);
  // A second start during a capture is refused and adds no calls to the log.
  EXPECT_FALSE(Cache()->StartCaptureImmediate());
  ASSERT_TRUE(client.SendToken(TSTREAM_VK_PROFILER_STOP_CAPTURE));
  EXPECT_EQ(Read(client).header.id, TSTREAM_VK_PROFILER_CAPTURE_STOPPED);
  ReportClients(client);  // the stop, clock control included, has finished
  EXPECT_EQ(Cache()->GetConnectionState(), TGLConnected);
  EXPECT_EQ(Ops().Take(), (Calls{"clock 16 0", "sync 16", "clock 32 0", "sync 32", "clock 16 1", "clock 32 1"}));
}

TEST_F(LayerServer, GpuScopeTokensActOnlyWhenTheDriverSupportsTheScope) {
  InstallRecordingOps();
  Cache()->RegisterDevice(Dev(0x10));
  TStreamClient client;
  Connect(client);
  TSTREAMGpuScopeApiEnablePayload enable{};
  enable.size = sizeof(enable);
  enable.mode = 5;
  TSTREAMGpuScopeCounterPayload counter{};
  counter.enable = 1;
  counter.group = 27;
  counter.countable = 3;
  // Sends a counter and an enable, then waits for a report so that both have been handled when it
  // returns. A failed ASSERT inside leaves only this lambda, not the test.
  auto sendAll = [&] {
    ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_COUNTER, 1, &counter, sizeof(counter)));
    ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_ENABLE, 0, &enable, sizeof(enable)));
    ReportClients(client);
  };

  // First round with scope support off: the tokens are read but leave no request, no mode and no
  // hook call. The second round sends the same tokens with support on.
  sendAll();
  EXPECT_FALSE(TglShimEntry::startCaptureRequested.load());
  EXPECT_EQ(Cache()->GetGpuScopeMode(), 0u);
  Cache()->EnableGpuScope(Dev(0x10));
  EXPECT_TRUE(Ops().Take().empty());

  Cache()->SetGpuScopeSupported(true);
  sendAll();
  EXPECT_TRUE(TglShimEntry::startCaptureRequested.load());
  EXPECT_EQ(Cache()->GetGpuScopeMode(), 5u);
  Cache()->EnableGpuScope(Dev(0x10));
  Cache()->EnableGpuScope(Dev(0x10));  // already applied
  Cache()->NewFrame(Dev(0x10));
  ASSERT_TRUE(client.SendToken(TSTREAM_TGC_TXPROFILER_GPU_SCOPE_API_DISABLE));
  ReportClients(client);
  EXPECT_FALSE(TglShimEntry::startCaptureRequested.load());
  Cache()->NewFrame(Dev(0x10));
  // Two enables and a present give a single "on" call, because the device remembers that the scope
  // is applied. The "off" call still carries mode 5.
  EXPECT_EQ(Ops().Take(), (Calls{"add 27,3", "scope 16 on 5", "scope 16 off 5"}));
}

TEST_F(LayerServer, ConcurrentTokenGroupsArriveWhole) {
  TStreamClient client;
  Connect(client);
  constexpr int kGroups = 300;
  constexpr uint32_t kPerGroup = 3;
  // Each id holds thread * 16 + k, so the reader can tell the sender and the place in the group;
  // thread 2 with k = 1 gives 33, and 33 / 16 is 2. Keep kPerGroup at 16 or below, or ids of
  // different threads would overlap.
  auto sender = [](uint32_t thread) {
    TGLConnection* server = TGLConnection::GetConnection();
    std::vector<uint8_t> payload(100 + 50 * thread, static_cast<uint8_t>(thread));
    for (int g = 0; g < kGroups; ++g) {
      TGLLayerLock lock;  // the group stays together on the wire
      for (uint32_t k = 0; k < kPerGroup; ++k) {
        ASSERT_TRUE(server->SendToken(TStreamVkApiId(uint16_t(thread * 16 + k)), uint32_t(g), payload.data(),
                                      uint32_t(payload.size()), 0, nullptr, nullptr));
      }
    }
  };
  std::thread a(sender, 1), b(sender, 2);
  uint32_t expectedSequence = 0;
  // Either thread may win the lock, so the first token of each group decides which sender is
  // expected for the rest. The sequence must run without a gap over all 2 * 300 * 3 = 1,800
  // tokens.
  for (int i = 0; i < 2 * kGroups; ++i) {
    Token first = Read(client);
    const uint32_t thread = TStreamNumberOf(first.header.id) / 16;
    for (uint32_t k = 0; k < kPerGroup; ++k) {
      Token token = k == 0 ? first : Read(client);
      ASSERT_EQ(token.sequence, expectedSequence++);
      ASSERT_EQ(token.header.id, TStreamVkApiId(uint16_t(thread * 16 + k))) << "interleaved group";
      // The instance is the group's number, so this also catches a token from another group of the
      // same thread.
      ASSERT_EQ(token.header.instance, first.header.instance);
      ASSERT_EQ(token.payload.size(), 100u + 50 * thread);
    }
  }
  a.join();
  b.join();
}

// Destroy is called while another thread is sending to a client that reads nothing. It must return
// in bounded time and make the pending send fail, so that the sender thread can be joined.
TEST_F(LayerServer, ClientThatStopsReadingIsDroppedAndDestroyReturns) {
  TStreamClient client;
  Connect(client);
  std::atomic<int> sent{0};
  std::atomic<bool> lastFailed{false};
  std::thread sender([&] {
    std::vector<uint8_t> payload(64 * 1024, 0x42);
    TGLConnection* server = TGLConnection::GetConnection();
    for (int i = 0; i < 100000; ++i) {
      if (!server->SendToken(TStreamVkApiId(1), 0, payload.data(), uint32_t(payload.size()), 0, nullptr, nullptr)) {
        lastFailed = true;
        return;
      }
      ++sent;
    }
  });
  while (sent == 0) std::this_thread::yield();
  // The client reads nothing; the sender blocks once the socket buffers are full.
  const auto start = steady_clock::now();
  TGLConnection::Destroy();
  EXPECT_LT(steady_clock::now() - start, milliseconds(3 * TGLConnection::kSendTimeoutMs));
  sender.join();
  // Shows that the loop ended on a refused send and not by reaching its limit of 100,000.
  EXPECT_TRUE(lastFailed);
  EXPECT_EQ(TGLConnection::GetConnection(), nullptr);
  EXPECT_EQ(Cache()->GetConnectionState(), TGLNotListening);
}

TEST_F(LayerServer, StalledClientIsDroppedAfterTheSendTimeoutAndTheServerListensAgain) {
  TStreamClient client;
  Connect(client);
  platform::LogCapture log;
  std::vector<uint8_t> payload(64 * 1024, 0x42);
  TGLConnection* server = TGLConnection::GetConnection();
  int sends = 0;
  // The loop ends with the first send that fails; the limit keeps the test from running on if the
  // client were never dropped.
  while (server->SendToken(TStreamVkApiId(1), 0, payload.data(), uint32_t(payload.size()), 0, nullptr, nullptr))
    ASSERT_LT(++sends, 100000);
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "Dropping the client: it stopped reading or went away"));
  ASSERT_TRUE(WaitForState(TGLListening));
  // Closed only after the server is listening again, so the drop cannot come from the client
  // hanging up.
  client.Close();
  TStreamClient next;
  Connect(next);
  EXPECT_EQ(ReportClients(next).size(), 2u);
}

// The listen thread waits on the listener itself while no client is there: Destroy must end that wait.
TEST_F(LayerServer, DestroyWhileWaitingForAClientReturnsAndTheNextServerServes) {
  ASSERT_TRUE(WaitForState(TGLListening));
  TGLConnection::Destroy();
  EXPECT_EQ(TGLConnection::GetConnection(), nullptr);
  EXPECT_EQ(Cache()->GetConnectionState(), TGLNotListening);
  ASSERT_TRUE(TGLConnection::Create());
  TStreamClient client;
  Connect(client);
  EXPECT_EQ(ReportClients(client).size(), 2u);
}

TEST_F(LayerServer, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a peer of another user";
  platform::LogCapture log;
  // Built before the fork, since the child may not run code that could take a lock or allocate.
  const LayerAddress address = LayerAddressFor(getpid());
  // A separate process is needed because the server judges the user of the peer. The child gives
  // up its group before its user; without root it could no longer change the group. It reports its
  // result through the exit code alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent's other threads may hold locks.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // Up to 500 tries 10 ms apart, about five seconds, each on a new socket, as the server may not
    // be listening yet.
    for (int attempt = 0; attempt < 500; ++attempt) {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
        // Asks for a report so that a server that wrongly accepted the peer would have something
        // to answer, which the child would see as a received byte.
        const TSTREAMHeader ask{TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, 0, 0};
        send(fd, &ask, sizeof(ask), MSG_NOSIGNAL);
        // Limits the wait to ten seconds so that a silent server cannot hang the child, and with
        // it the parent's waitpid.
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        char byte;
        const ssize_t got = recv(fd, &byte, 1, 0);
        // Closed without a word; a reset when the server dropped our unread request.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) _exit(0);
        // Exit codes: 0 refused, 1 the server answered, 2 time-out or another receive error, 3 the
        // user could not be changed, 4 no connection was made.
        _exit(got > 0 ? 1 : 2);
      }
      close(fd);
      usleep(10000);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(log.Contains("TRV.VulkanShim", "Refused a client of uid 65534"));

  // Refusing the stranger must not use up the server: a client of the same user is still served
  // afterwards.
  TStreamClient client;
  Connect(client);
  EXPECT_EQ(ReportClients(client).size(), 2u);
}

}  // namespace
}  // namespace lumagrid::testing
