#include "core/plugins/gputgl/shim/DvxSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace {

bool SetTimeoutOption(int fd, int option, uint32_t ms) {
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

uint64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

DvxSocket* DvxSocket::Create(bool isUnix) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  const int one = 1;
  const int flags = fcntl(fd, F_GETFL, 0);
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  DvxSocket* sock = new (std::nothrow) DvxSocket(fd, isUnix);
  if (sock == nullptr) close(fd);
  return sock;
}

void DvxSocket::Destroy(DvxSocket* socket) {
  if (socket == nullptr) return;
  if (socket->fd_ >= 0) close(socket->fd_);
  delete socket;
}

bool DvxSocket::BuildAbstractAddress(const char* name, struct sockaddr_un* address, socklen_t* length) {
  if (name == nullptr || address == nullptr || length == nullptr) return false;
  const size_t len = strnlen(name, sizeof(address->sun_path));
  // The leading 0, len - 1 characters and the closing 0 must fit in sun_path.
  if (len == 0 || len + 1 > sizeof(address->sun_path)) return false;
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path + 1, name, len - 1);
  *length = static_cast<socklen_t>(len + 3);
  return true;
}

bool DvxSocket::Bind(const char* name) {
  struct sockaddr_un address;
  socklen_t length = 0;
  if (!BuildAbstractAddress(name, &address, &length)) return false;
  return bind(fd_, reinterpret_cast<const struct sockaddr*>(&address), length) == 0;
}

bool DvxSocket::Listen() { return listen(fd_, 128) == 0; }

DvxSocket* DvxSocket::Accept() {
  const int fd = accept(fd_, nullptr, nullptr);
  if (fd < 0) return nullptr;
  // Linux does not pass O_NONBLOCK on to accepted sockets, but other kernels do.
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  DvxSocket* sock = new (std::nothrow) DvxSocket(fd, false);
  if (sock == nullptr) close(fd);
  return sock;
}

uint32_t DvxSocket::Read(void* buffer, uint32_t n, bool all) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  if (n == 0) return 0;
  while (true) {
    const ssize_t got = recv(fd_, at + total, n - total, 0);
    if (got > 0) {
      total += static_cast<uint32_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // A receive time-out reports EAGAIN; a signal (EINTR) is not the peer's doing either.
      return kError;
    }
    if (total == n || !all) return total;
  }
}

uint32_t DvxSocket::Write(const void* buffer, uint32_t n, bool all) {
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  const int flags = MSG_NOSIGNAL | (all ? 0 : MSG_DONTWAIT);
  const uint64_t deadline = MonotonicMs() + sendTimeoutMs_;
  uint32_t total = 0;
  while (total < n) {
    const ssize_t sent = send(fd_, at + total, n - total, flags);
    if (sent > 0) {
      total += static_cast<uint32_t>(sent);
      // A blocking send returns short when the time-out expired part-way; the next one would wait
      // the whole time-out again.
      if (all && total < n && sendTimeoutMs_ > 0 && MonotonicMs() >= deadline) return total;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Without all: nothing more fits now. With all: the send time-out expired; retrying would
      // block the sender (and the layer lock it holds) for as long as the peer stops reading.
      return total;
    } else {
      return kError;
    }
    if (!all) return total;
  }
  return total;
}

bool DvxSocket::SetReceiveTimeout(uint32_t ms) { return SetTimeoutOption(fd_, SO_RCVTIMEO, ms); }

bool DvxSocket::SetSendTimeout(uint32_t ms) {
  if (!SetTimeoutOption(fd_, SO_SNDTIMEO, ms)) return false;
  sendTimeoutMs_ = ms;
  return true;
}

bool DvxSocket::GetPeerUid(uid_t* uid) const {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (uid == nullptr || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
    return false;
  *uid = cred.uid;
  return true;
}

void DvxSocket::Shutdown() {
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}
