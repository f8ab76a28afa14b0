/*
 * Outgoing and incoming data take different forms here. EncodeToken and SendBytes write bare
 * tokens, while the layer's bytes arrive in frames: recv feeds the FrameDecoder, Next cuts out one
 * token per frame, and the Decode functions read fields by payload offset. The socket and the
 * decoder belong to one connection and are reset together by Close, so that no partial frame or
 * malformed state reaches the next one. Connect must succeed before tokens can be exchanged.
 */
#include "testing/tstream_client/TStreamClient.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace lumagrid::testing {

LayerAddress LayerAddressFor(int32_t pid) {
  char name[32];
  // For pid 4242 the name is "trvServer4242", len is 13, and the 12 characters "trvServer424" are
  // copied. An int32_t takes at most 11 characters, so 20 in all fit the array and nothing is
  // truncated.
  const int len = snprintf(name, sizeof(name), "trvServer%d", static_cast<int>(pid));
  LayerAddress out{};
  out.address.sun_family = AF_UNIX;
  // sun_path: 0, then the name without its last character, then 0.
  memcpy(out.address.sun_path + 1, name, static_cast<size_t>(len - 1));
  // An abstract address counts with its exact length, the closing 0 included: 2 bytes of family,
  // the leading 0, len - 1 characters and the closing 0 make len + 3, so 16 for pid 4242.
  out.length = static_cast<socklen_t>(len + 3);
  return out;
}

std::string Token::Text(size_t offset, size_t width) const {
  // An offset equal to the size passes and gives an empty string; beyond it, the subtraction below
  // would wrap.
  if (offset > payload.size()) return std::string();
  const size_t avail = std::min(width, payload.size() - offset);
  const char* at = reinterpret_cast<const char*>(payload.data() + offset);
  return std::string(at, strnlen(at, avail));
}

void FrameDecoder::Feed(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
}

FrameDecoder::Status FrameDecoder::Fail(std::string why) {
  malformed_ = true;
  error_ = std::move(why);
  return Status::kMalformed;
}

// out is written only with kToken. kNeedMore consumes nothing, so the next call parses the same
// header again.
FrameDecoder::Status FrameDecoder::Next(Token* out) {
  if (malformed_) return Status::kMalformed;
  const size_t avail = buffer_.size() - offset_;
  if (avail < sizeof(TSTREAMBufferHeader)) return Status::kNeedMore;
  const uint8_t* at = buffer_.data() + offset_;
  const auto magic = TStreamLoad<uint32_t>(at + offsetof(TSTREAMBufferHeader, magic));
  const auto sequence = TStreamLoad<uint32_t>(at + offsetof(TSTREAMBufferHeader, sequence));
  const auto length = TStreamLoad<uint32_t>(at + offsetof(TSTREAMBufferHeader, length));
  // These checks run before the wait for the body, so a length such as 0xFFFFFFFF is refused at
  // once instead of being buffered for.
  if (magic != TSTREAM_BUFFER_MAGIC) return Fail("bad frame magic " + std::to_string(magic));
  if (length < sizeof(TSTREAMHeader)) return Fail("frame length " + std::to_string(length) + " below a header");
  if (length > kMaxFrameLength) return Fail("frame length " + std::to_string(length) + " over the cap");
  if (avail - sizeof(TSTREAMBufferHeader) < length) return Status::kNeedMore;

  const uint8_t* token = at + sizeof(TSTREAMBufferHeader);
  TSTREAMHeader header;
  memcpy(&header, token, sizeof(header));
  // The sum is taken in 64 bits, because a size near 2^32 would wrap in 32 bits and could match a
  // small length.
  if (uint64_t{header.size} + sizeof(TSTREAMHeader) != length)
    return Fail("token size " + std::to_string(header.size) + " disagrees with frame length " +
                std::to_string(length));
  out->sequence = sequence;
  out->header = header;
  out->payload.assign(token + sizeof(header), token + length);
  offset_ += sizeof(TSTREAMBufferHeader) + length;
  // Consumed bytes are passed over by offset_ and dropped once nothing unread follows. This must
  // come after the payload copy, since token points into buffer_.
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Status::kToken;
}

TStreamClient::~TStreamClient() { Close(); }

void TStreamClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  decoder_ = FrameDecoder();
}

bool TStreamClient::Connect(int32_t pid, int timeoutMs) {
  Close();
  const LayerAddress address = LayerAddressFor(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The deadline is checked after the attempt, so a timeoutMs of 0 still tries once. Each try
  // takes a new socket.
  while (true) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
      // Pids that differ only in the last digit share an address: accept only the process asked for.
      ucred peer{};
      socklen_t len = sizeof(peer);
      if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == pid) return true;
    }
    Close();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Nothing listens yet: the layer binds its next listener within a few hundred milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool TStreamClient::SendBytes(const void* data, size_t size) {
  const uint8_t* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A short send continues with the rest. MSG_NOSIGNAL turns a closed peer into an error return,
    // where SIGPIPE would end the test process.
    const ssize_t sent = send(fd_, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

std::vector<uint8_t> TStreamClient::EncodeToken(uint32_t id, uint32_t instance, const void* payload, uint32_t size) {
  // A null payload forces size 0, whatever size was passed, so the header never announces bytes
  // that do not follow.
  const TSTREAMHeader header{id, payload != nullptr ? size : 0u, instance};
  std::vector<uint8_t> bytes(sizeof(header) + header.size);
  memcpy(bytes.data(), &header, sizeof(header));
  if (header.size != 0) memcpy(bytes.data() + sizeof(header), payload, header.size);
  return bytes;
}

bool TStreamClient::SendToken(uint32_t id, uint32_t instance, const void* payload, uint32_t size) {
  const std::vector<uint8_t> bytes = EncodeToken(id, instance, payload, size);
  return SendBytes(bytes.data(), bytes.size());
}

TStreamClient::ReadStatus TStreamClient::ReadToken(Token* out, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Buffered tokens go first, as one recv can bring several; they are returned even when no time
    // is left.
    switch (decoder_.Next(out)) {
      case FrameDecoder::Status::kToken:
        return ReadStatus::kToken;
      case FrameDecoder::Status::kMalformed:
        return ReadStatus::kMalformed;
      case FrameDecoder::Status::kNeedMore:
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadStatus::kTimeout;
    // poll ignores a negative descriptor, so without a connection this waits out the time and
    // returns kTimeout.
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? ReadStatus::kTimeout : ReadStatus::kClosed;
    uint8_t chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ReadStatus::kClosed;
    decoder_.Feed(chunk, static_cast<size_t>(got));
  }
}

// The end of the stream shows only after the data before it is read, hence the loop over tokens.
bool TStreamClient::WaitForClose(int timeoutMs) {
  Token ignored;
  while (true) {
    const ReadStatus status = ReadToken(&ignored, timeoutMs);
    if (status == ReadStatus::kClosed) return true;
    if (status != ReadStatus::kToken) return false;
  }
}

bool DecodeProcessIdentity(const Token& token, ProcessIdentity* out) {
  if (token.header.id != TSTREAM_TGC_INFO_PROCESS_IDENTITY) return false;
  if (!token.Field(offsetof(TSTREAMProcessIdentityPayload, processId), &out->pid)) return false;
  out->name = token.Text(offsetof(TSTREAMProcessIdentityPayload, processName), TSTREAM_PROCESS_NAME_SIZE);
  return true;
}

// The renderer needs its full width, since Text would quietly shorten it. On false, size and
// device may already be written.
bool DecodeDeviceInfo(const Token& token, DeviceInfo* out) {
  if (token.header.id != TSTREAM_VK_INFO_DEVICE) return false;
  if (!token.Field(offsetof(TSTREAMVkDeviceInfoPayload, size), &out->size) ||
      !token.Field(offsetof(TSTREAMVkDeviceInfoPayload, device), &out->device) ||
      token.payload.size() < offsetof(TSTREAMVkDeviceInfoPayload, renderer) + TSTREAM_RENDERER_SIZE)
    return false;
  out->renderer = token.Text(offsetof(TSTREAMVkDeviceInfoPayload, renderer), TSTREAM_RENDERER_SIZE);
  return true;
}

bool DecodeCapabilities(const Token& token, Capabilities* out) {
  return token.header.id == TSTREAM_TGC_INFO_CAPABILITIES &&
         token.Field(offsetof(TSTREAMCapabilitiesPayload, size), &out->size) &&
         token.Field(offsetof(TSTREAMCapabilitiesPayload, processId), &out->pid) &&
         token.Field(offsetof(TSTREAMCapabilitiesPayload, flags), &out->flags);
}

// Begin and end share one layout, and FrameMark does not tell which it was, so the caller looks at
// token.header.id.
bool DecodeFrameMark(const Token& token, FrameMark* out) {
  return (token.header.id == TSTREAM_TGC_TXPROFILER_FRAME_BEGIN ||
          token.header.id == TSTREAM_TGC_TXPROFILER_FRAME_END) &&
         token.Field(offsetof(TSTREAMFramePayload, size), &out->size) &&
         token.Field(offsetof(TSTREAMFramePayload, frameNumber), &out->frameNumber) &&
         token.Field(offsetof(TSTREAMFramePayload, device), &out->device);
}

}  // namespace lumagrid::testing
