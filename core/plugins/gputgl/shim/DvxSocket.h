// One UNIX stream socket: the stream server's listener (non-blocking) or an accepted client
// connection (blocking, with receive and send time-outs).
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

class DvxSocket {
 public:
  // A non-blocking UNIX stream listener with SO_REUSEADDR; null on any failure.
  static DvxSocket* Create(bool isUnix = true);
  static void Destroy(DvxSocket* socket);

  // The abstract address of `name`: sun_path[0] = 0, then all but the last character of the name,
  // then a 0 byte; length = name length + 3. (The last character is dropped on purpose: tools outside
  // the layer build the address the same way.) False when the name is empty or does not fit.
  static bool BuildAbstractAddress(const char* name, struct sockaddr_un* address, socklen_t* length);

  bool Bind(const char* name);
  bool Listen();
  // One accept without waiting; null when nothing is pending or on error.
  DvxSocket* Accept();

  // Returns the bytes transferred, or 0xFFFFFFFF on error or a closed peer.
  // Read(all): exactly n bytes, retrying across receive time-outs; Read(!all): after the first data,
  // 0 after a time-out.
  uint32_t Read(void* buffer, uint32_t n, bool all);
  // Write(all): blocks until n bytes are sent; once the send time-out has passed it ends early with the
  // bytes sent so far (callers treat a short count as a dead peer). Write(!all): what fits without
  // blocking.
  uint32_t Write(const void* buffer, uint32_t n, bool all);

  bool SetReceiveTimeout(uint32_t ms);
  bool SetSendTimeout(uint32_t ms);
  // The connected peer's user id (SO_PEERCRED).
  bool GetPeerUid(uid_t* uid) const;
  // Ends both directions so that a read blocked on another thread returns; the descriptor stays open.
  void Shutdown();

  int GetDescriptor() const { return fd_; }
  bool IsUnix() const { return isUnix_; }

  static constexpr uint32_t kError = 0xFFFFFFFFu;

 private:
  DvxSocket(int fd, bool isUnix) : fd_(fd), isUnix_(isUnix) {}
  ~DvxSocket() = default;
  DvxSocket(const DvxSocket&) = delete;
  DvxSocket& operator=(const DvxSocket&) = delete;

  int fd_;
  bool isUnix_;
  uint32_t sendTimeoutMs_ = 0;  // 0: none
};
