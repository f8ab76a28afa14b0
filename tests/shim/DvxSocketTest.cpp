#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/plugins/gputgl/shim/DvxSocket.h"

namespace {

// The address rule written out independently of the code under test: 0, all but the last character,
// 0; length = name length + 3.
std::vector<uint8_t> ExpectedAddressBytes(const std::string& name) {
  std::vector<uint8_t> bytes(name.size() + 1, 0);
  for (size_t i = 0; i + 1 < name.size(); ++i) bytes[i + 1] = static_cast<uint8_t>(name[i]);
  return bytes;
}

TEST(DvxSocketAddress, LastCharacterIsReplacedByAZeroByte) {
  for (const std::string name : {"trvServer7", "trvServer12345"}) {
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(DvxSocket::BuildAbstractAddress(name.c_str(), &address, &length));
    EXPECT_EQ(address.sun_family, AF_UNIX);
    EXPECT_EQ(length, name.size() + 3);
    const std::vector<uint8_t> want = ExpectedAddressBytes(name);
    EXPECT_EQ(std::vector<uint8_t>(address.sun_path, address.sun_path + want.size()), want) << name;
  }
  sockaddr_un address;
  socklen_t length = 0;
  EXPECT_FALSE(DvxSocket::BuildAbstractAddress("", &address, &length));
  // sun_path holds 108 bytes: the leading 0, 106 characters and the closing 0 of a 107-character name.
  EXPECT_FALSE(DvxSocket::BuildAbstractAddress(std::string(108, 'n').c_str(), &address, &length));
  EXPECT_TRUE(DvxSocket::BuildAbstractAddress(std::string(107, 'n').c_str(), &address, &length));
  EXPECT_EQ(length, sizeof(sockaddr_un));
}

// A listener bound through DvxSocket and a raw client connected to the same abstract address.
class DvxSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    name_ = "dvxSocketTest" + std::to_string(getpid()) + "_" + std::to_string(serial++) + "x";
    listener_ = DvxSocket::Create(true);
    ASSERT_NE(listener_, nullptr);
    ASSERT_TRUE(listener_->Bind(name_.c_str()));
    ASSERT_TRUE(listener_->Listen());
    EXPECT_EQ(listener_->Accept(), nullptr);  // nothing pending, and no blocking

    peer_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(peer_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::vector<uint8_t> bytes = ExpectedAddressBytes(name_);
    memcpy(address.sun_path, bytes.data(), bytes.size());
    ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size())),
              0);
    pollfd p{listener_->GetDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    conn_ = listener_->Accept();
    ASSERT_NE(conn_, nullptr);
    EXPECT_FALSE(conn_->IsUnix());
  }
  void TearDown() override {
    DvxSocket::Destroy(conn_);
    DvxSocket::Destroy(listener_);
    ClosePeer();
  }
  void ClosePeer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  void PeerSend(const void* data, size_t n) { ASSERT_EQ(send(peer_, data, n, MSG_NOSIGNAL), ssize_t(n)); }

  std::string name_;
  DvxSocket* listener_ = nullptr;
  DvxSocket* conn_ = nullptr;
  int peer_ = -1;
};

TEST_F(DvxSocketPair, PeerCredentialsAreTheConnectingUser) {
  uid_t uid = 12345;
  ASSERT_TRUE(conn_->GetPeerUid(&uid));
  EXPECT_EQ(uid, getuid());
}

TEST_F(DvxSocketPair, PartialReadThenCloseIsAnError) {
  PeerSend("hello", 5);
  ClosePeer();
  uint8_t buffer[12];
  EXPECT_EQ(conn_->Read(buffer, sizeof(buffer), true), DvxSocket::kError);
}

TEST_F(DvxSocketPair, ReadAllCompletesAcrossReceiveTimeouts) {
  ASSERT_TRUE(conn_->SetReceiveTimeout(100));
  uint8_t buffer[12] = {};
  EXPECT_EQ(conn_->Read(buffer, sizeof(buffer), false), 0u);  // a time-out with nothing received

  std::thread sender([&] {
    PeerSend("abcd", 4);
    // Longer than the receive time-out: the reader sees several time-outs in the middle of the data.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    PeerSend("efghijkl", 8);
  });
  EXPECT_EQ(conn_->Read(buffer, sizeof(buffer), true), 12u);
  sender.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 12), "abcdefghijkl");
}

TEST_F(DvxSocketPair, ReadWithoutAllReturnsWhatArrived) {
  PeerSend("abc", 3);
  uint8_t buffer[12];
  EXPECT_EQ(conn_->Read(buffer, sizeof(buffer), false), 3u);
}

TEST_F(DvxSocketPair, WriteToAClosedPeerFailsWithoutSigpipe) {
  ClosePeer();
  const std::vector<uint8_t> data(4096, 0x5A);
  // The default SIGPIPE action would end this test process.
  EXPECT_EQ(conn_->Write(data.data(), uint32_t(data.size()), true), DvxSocket::kError);
  EXPECT_EQ(conn_->Write(data.data(), uint32_t(data.size()), false), DvxSocket::kError);
}

TEST_F(DvxSocketPair, WriteStopsShortWhenThePeerStopsReadingPastTheSendTimeout) {
  ASSERT_TRUE(conn_->SetSendTimeout(100));
  const std::vector<uint8_t> data(32 << 20, 0x5A);  // far more than the socket buffers hold
  const uint32_t sent = conn_->Write(data.data(), uint32_t(data.size()), true);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, data.size());

  // Without all, a full buffer gives 0 at once.
  EXPECT_EQ(conn_->Write(data.data(), 16, false), 0u);
}

TEST_F(DvxSocketPair, ShutdownEndsABlockedRead) {
  std::thread reader([&] {
    uint8_t buffer[12];
    EXPECT_EQ(conn_->Read(buffer, sizeof(buffer), true), DvxSocket::kError);
  });
  conn_->Shutdown();
  reader.join();
}

}  // namespace
