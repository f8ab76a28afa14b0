/*
 * Frames each packet as a length-delimited record and appends it to a file descriptor or to a byte
 * vector. A descriptor of -1 selects memory, so both kinds share one class and one entry point for
 * writing. One mutex covers the descriptor, the closed flag and the buffer, so packets from
 * several threads land whole and one after another. A failed file write closes the sink for good,
 * while a memory sink's bytes stay readable after closing.
 */
#include "platform/perfetto/TraceSink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/perfetto/Logging.h"

namespace lumagrid::platform {
namespace {

// Tag of `Trace.packet` (field 1, length-delimited) and its length as a varint.
size_t PacketHeader(size_t size, uint8_t* out) {
  size_t n = 0;
  out[n++] = 0x0A;
  uint64_t value = size;
  // Seven bits go out per byte, lowest first, with the top bit set on all but the last. A size of
  // 300 gives 0x0A, 0xAC, 0x02.
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

bool WriteAll(int fd, const uint8_t* header, size_t header_size, const uint8_t* data, size_t size) {
  struct iovec parts[2] = {{const_cast<uint8_t*>(header), header_size}, {const_cast<uint8_t*>(data), size}};
  struct iovec* next = parts;
  // An empty packet still gets its header, but the empty data part is left out.
  int count = size != 0 ? 2 : 1;
  while (count > 0) {
    ssize_t written = writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(written);
    // writev may stop anywhere, so finished parts are skipped and the part it stopped in is
    // advanced by the rest.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<TraceSink> TraceSink::OpenFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    PERFETTO_LOG("Cannot create trace file %s: %s", path.c_str(), strerror(errno));
    return nullptr;
  }
  return std::shared_ptr<TraceSink>(new TraceSink(fd, path));
}

std::shared_ptr<TraceSink> TraceSink::InMemory() { return std::shared_ptr<TraceSink>(new TraceSink(-1, "")); }

TraceSink::TraceSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TraceSink::~TraceSink() { Close(); }

void TraceSink::WritePacket(const uint8_t* data, size_t size) {
  // One tag byte plus at most ten varint bytes for a 64-bit size.
  uint8_t header[11];
  size_t header_size = PacketHeader(size, header);
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  if (fd_ < 0) {
    memory_.insert(memory_.end(), header, header + header_size);
    memory_.insert(memory_.end(), data, data + size);
    return;
  }
  if (WriteAll(fd_, header, header_size, data, size)) {
    // Grows only after a whole packet, so it is the length to cut back to on failure.
    complete_size_ += header_size + size;
  } else {
    PERFETTO_LOG("Writing trace file %s failed: %s; the trace ends here", path_.c_str(), strerror(errno));
    // Cut a partly written packet so that the file still decodes.
    if (ftruncate(fd_, static_cast<off_t>(complete_size_)) != 0) {
      PERFETTO_LOG("Cannot cut trace file %s back to its last packet: %s", path_.c_str(), strerror(errno));
    }
    close(fd_);
    fd_ = -1;
    closed_ = true;
  }
}

void TraceSink::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (fd_ >= 0) {
    if (close(fd_) != 0) PERFETTO_LOG("Closing trace file %s failed: %s", path_.c_str(), strerror(errno));
    fd_ = -1;
  }
}

bool TraceSink::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::vector<uint8_t> TraceSink::Contents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_;
}

}  // namespace lumagrid::platform
