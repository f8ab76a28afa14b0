/*
 * Wraps each packet in protobuf framing and appends it to a file or a memory buffer. WritePacket
 * encodes header and trailer on its own stack, then stores header, payload and trailer under one
 * mutex, so packets from different threads do not interleave. WriterSequenceId shares that mutex
 * and hands out the ids that WritePacket stamps. The fields fd_ and closed_ select the path
 * together: a negative fd_ means memory only while the sink is open. A failed file write closes
 * the sink for good.
 */
#include "platform/perfetto/TraceSink.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "platform/perfetto/Logging.h"

namespace lumagrid::platform {
namespace {

constexpr uint8_t kPacketTag = 0x0A;  // Trace.packet: field 1, length-delimited
// TracePacket.trusted_uid (3) and trusted_packet_sequence_id (10), both varints.
constexpr uint8_t kTrustedUidTag = 3 << 3;
constexpr uint8_t kTrustedSequenceTag = 10 << 3;
constexpr size_t kMaxVarIntBytes = 10;

// Seven bits go out per byte, lowest group first, with the top bit set on every byte but the last.
// 300 becomes 0xAC 0x02. The caller must leave room for kMaxVarIntBytes, the length of a full
// 64-bit value.
size_t PutVarInt(uint64_t value, uint8_t* out) {
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

// A distinct number for every thread of the process, never reused (thread ids may be).
uint64_t ThreadSerial() {
  static std::atomic<uint64_t> next{0};
  thread_local const uint64_t serial = ++next;
  return serial;
}

// Uses up the caller's iovec array, since a short write is resumed in place. With parts of 3, 100
// and 6 bytes and 50 written, the first part is skipped and the second restarts 47 bytes in with
// 53 left.
bool WriteAll(int fd, struct iovec* next, int count) {
  while (count > 0) {
    ssize_t written = writev(fd, next, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t left = static_cast<size_t>(written);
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

TraceSink::TraceSink(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), uid_(static_cast<int32_t>(getuid())) {}

TraceSink::~TraceSink() { Close(); }

uint32_t TraceSink::WriterSequenceId(const TraceWriterKey& writer) {
  // The thread serial is part of the key, so one instance written from two threads gets two
  // sequences.
  const auto key = std::make_tuple(writer.data_source_type, writer.instance_index, writer.generation, ThreadSerial());
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, added] = sequences_.emplace(key, next_sequence_id_);
  if (added) ++next_sequence_id_;
  return it->second;
}

void TraceSink::WritePacket(const uint8_t* data, size_t size, uint32_t sequence_id) {
  uint8_t trailer[2 + 2 * kMaxVarIntBytes];
  size_t trailer_size = 0;
  trailer[trailer_size++] = kTrustedUidTag;
  // Widening through int64_t sign-extends, as protobuf requires for a negative int32; such a value
  // takes all ten bytes.
  trailer_size += PutVarInt(static_cast<uint64_t>(static_cast<int64_t>(uid_)), trailer + trailer_size);  // int32
  trailer[trailer_size++] = kTrustedSequenceTag;
  trailer_size += PutVarInt(sequence_id, trailer + trailer_size);
  uint8_t header[1 + kMaxVarIntBytes];
  size_t header_size = 0;
  header[header_size++] = kPacketTag;
  // The length must count the trailer, because its fields belong to the same message as the
  // payload. A 100-byte payload with a 5-byte trailer gives length 105.
  header_size += PutVarInt(uint64_t{size} + trailer_size, header + header_size);

  std::lock_guard<std::mutex> lock(mutex_);
  // Test this before fd_: a closed file sink also has fd_ at -1 and would otherwise start filling
  // memory_.
  if (closed_) return;
  if (fd_ < 0) {
    memory_.insert(memory_.end(), header, header + header_size);
    memory_.insert(memory_.end(), data, data + size);
    memory_.insert(memory_.end(), trailer, trailer + trailer_size);
    return;
  }
  struct iovec parts[3] = {{header, header_size}, {const_cast<uint8_t*>(data), size}, {trailer, trailer_size}};
  if (WriteAll(fd_, parts, 3)) {
    complete_size_ += header_size + size + trailer_size;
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
