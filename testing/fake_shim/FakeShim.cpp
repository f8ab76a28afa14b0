/*
 * Runs a listening socket and one background thread that owns the client side of the connection.
 * Serve accepts a client, reads its bytes, cuts them into tokens and sends back any matching
 * scripted replies. Test threads send frames or wait on cv_, which Serve signals after each
 * accept, read and disconnect. The current client, the received tokens, the answers and the frame
 * sequence are all guarded by mutex_, which is not recursive, so code that holds it must call
 * SendLocked and never Send or Frame.
 */
#include "testing/fake_shim/FakeShim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace lumagrid::testing {

std::unique_ptr<FakeShim> FakeShim::Tcp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // For port 0 the kernel picks the port at bind, and getsockname writes it back into address, so
  // the constructor gets the real number.
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<FakeShim>(new FakeShim(fd, ntohs(address.sin_port)));
}

std::unique_ptr<FakeShim> FakeShim::Impostor(uint32_t pid, const char* name) {
  auto shim = Tcp(0);
  if (shim == nullptr) return nullptr;
  TSTREAMShimProcessPayload process{};
  process.processId = pid;
  std::strncpy(process.processName, name, sizeof(process.processName) - 1);
  // Frame numbers the reply once, here; Serve later sends these same bytes for each matching
  // request.
  shim->Answer(TSTREAM_TGC_TXPROFILER_REPORT_CLIENTS, shim->Frame(Token(TSTREAM_SHIM_INFO_PROCESS, 0, process)));
  return shim;
}

std::unique_ptr<FakeShim> FakeShim::Unix(const std::string& name) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!DvxSocket::BuildAbstractAddress(name.c_str(), &address, &length)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // An abstract name has no terminator, so the address length marks where it ends; passing
  // sizeof(address) would bind a different name.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<FakeShim>(new FakeShim(fd, 0));
}

FakeShim::FakeShim(int listenFd, uint16_t port) : listenFd_(listenFd), port_(port) {
  // Started in the body, once every member is initialised, because Serve uses the mutex, cv_ and
  // vectors declared after thread_.
  thread_ = std::thread(&FakeShim::Serve, this);
}

void FakeShim::Answer(uint32_t id, std::vector<uint8_t> reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.emplace_back(id, std::move(reply));
}

FakeShim::~FakeShim() {
  // Serve sees the flag after its poll of at most 20 ms. The join must come before the closes,
  // since the thread may still be using both descriptors; after it, clientFd_ can be read without
  // the lock.
  stop_ = true;
  thread_.join();
  if (clientFd_ >= 0) close(clientFd_);
  close(listenFd_);
}

std::vector<uint8_t> FakeShim::Token(uint32_t id, uint32_t instance, const void* payload, uint32_t size) {
  const TSTREAMHeader header{id, size, instance};
  // With a null payload and a nonzero size the header still announces size bytes but none follow,
  // which lets a test send a truncated token or supply the payload separately.
  std::vector<uint8_t> bytes(sizeof(header) + (payload != nullptr ? size : 0));
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (payload != nullptr && size > 0) std::memcpy(bytes.data() + sizeof(header), payload, size);
  return bytes;
}

std::vector<uint8_t> FakeShim::Frame(const std::vector<uint8_t>& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each call uses up a sequence number, even if the frame is never sent, so frames should be
  // built in the order they are to be sent.
  const TSTREAMBufferHeader frame{TSTREAM_BUFFER_MAGIC, sequence_++, static_cast<uint32_t>(body.size())};
  std::vector<uint8_t> bytes(sizeof(frame) + body.size());
  std::memcpy(bytes.data(), &frame, sizeof(frame));
  if (!body.empty()) std::memcpy(bytes.data() + sizeof(frame), body.data(), body.size());
  return bytes;
}

bool FakeShim::WaitForClients(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // accepted_ is a running total, so clients that have already left still count.
  return cv_.wait_for(lock, timeout, [&] { return accepted_.load() >= count; });
}

bool FakeShim::Send(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SendLocked(bytes);
}

bool FakeShim::SendLocked(const std::vector<uint8_t>& bytes) {
  if (clientFd_ < 0) return false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t r = send(clientFd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

bool FakeShim::SendProcess(uint32_t pid, const std::string& name, const std::string& detail) {
  TSTREAMShimProcessPayload p{};
  p.processId = pid;
  // The payload starts zeroed and the last byte is left alone, so a name too long for the field is
  // cut but stays terminated.
  std::strncpy(p.processName, name.c_str(), sizeof(p.processName) - 1);
  std::strncpy(p.detail, detail.c_str(), sizeof(p.detail) - 1);
  return SendToken(TSTREAM_SHIM_INFO_PROCESS, 0, p);
}

void FakeShim::CloseClient() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (clientFd_ < 0) return;
  // Only the serving thread closes the descriptor, which it may be reading: it sees the end at once.
  shutdown(clientFd_, SHUT_RDWR);
  // Waiting releases the mutex, which Serve needs to close the descriptor and set clientFd_ to -1.
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return clientFd_ < 0; });
}

bool FakeShim::WaitForClientClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also true at once when no client has ever connected, so wait for the accept first.
  return cv_.wait_for(lock, timeout, [&] { return !clientOpen_; });
}

std::vector<FakeShim::ReceivedToken> FakeShim::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<FakeShim::ReceivedToken> FakeShim::ReceivedWithId(uint32_t id) const {
  std::vector<ReceivedToken> out;
  for (auto& t : Received())
    if (t.header.id == id) out.push_back(t);
  return out;
}

bool FakeShim::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool FakeShim::WaitForTokens(uint32_t id, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (auto& t : received_) n += t.header.id == id ? 1 : 0;
    return n >= count;
  });
}

void FakeShim::Serve() {
  while (!stop_.load()) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd = clientFd_;
    }
    // Polls one descriptor at a time: while a client is connected the listener is ignored, and a
    // second client stays in the backlog until the first is gone.
    pollfd p{fd >= 0 ? fd : listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (fd < 0) {
      const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      clientFd_ = client;
      clientOpen_ = true;
      // Drops a partial token left by the previous client, which would otherwise be joined to the
      // new client's first bytes. received_ is kept across clients.
      pending_.clear();
      accepted_.fetch_add(1);
      cv_.notify_all();
      continue;
    }
    uint8_t chunk[4096];
    const ssize_t r = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd != clientFd_) continue;
    // Zero means the peer closed or CloseClient shut the socket down; EAGAIN and EINTR only mean
    // there is nothing to read yet.
    if (r <= 0) {
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      close(clientFd_);
      clientFd_ = -1;
      clientOpen_ = false;
      cv_.notify_all();
      continue;
    }
    pending_.insert(pending_.end(), chunk, chunk + r);
    while (pending_.size() >= sizeof(TSTREAMHeader)) {
      TSTREAMHeader h;
      std::memcpy(&h, pending_.data(), sizeof(h));
      // The token is not whole yet: with h.size 5 and 3 payload bytes here, it stays in pending_
      // until a later recv brings the rest.
      if (pending_.size() - sizeof(h) < h.size) break;
      ReceivedToken t{h, std::vector<uint8_t>(pending_.begin() + sizeof(h), pending_.begin() + sizeof(h) + h.size)};
      received_.push_back(std::move(t));
      pending_.erase(pending_.begin(), pending_.begin() + sizeof(h) + h.size);
      // Every answer registered for the id is sent, in registration order. The lock is held
      // throughout, so a test that sees the token in received_ knows the replies have already been
      // attempted.
      for (const auto& answer : answers_) {
        if (answer.first == h.id) SendLocked(answer.second);
      }
    }
    cv_.notify_all();
  }
}

}  // namespace lumagrid::testing
