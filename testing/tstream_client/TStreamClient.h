// A TSTREAM client for tests: connects to a layer's abstract socket exactly as the collector does,
// sends bare tokens, and decodes the layer's frames and tokens with every length checked. Collector
// tests use its decoder as their reference.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"

namespace lumagrid::testing {

// The address the layer of process `pid` listens on: the abstract name "trvServer<pid>" with its last
// character replaced by a 0 byte; length = name length + 3.
struct LayerAddress {
  sockaddr_un address;
  socklen_t length;
};
LayerAddress LayerAddressFor(int32_t pid);

struct Token {
  uint32_t sequence = 0;
  TSTREAMHeader header{};
  std::vector<uint8_t> payload;

  // A field wholly inside the payload, else false.
  template <typename T>
  bool Field(size_t offset, T* out) const {
    return TStreamReadField(payload.data(), payload.size(), offset, out);
  }
  // The NUL-terminated text at `offset` within `width` bytes (all of them if there is no NUL).
  std::string Text(size_t offset, size_t width) const;
};

// Splits the layer's byte stream into tokens. A frame with the wrong magic, a length below the token
// header, a length above the cap, or a token size that disagrees with the frame length makes the
// stream malformed for good.
class FrameDecoder {
 public:
  static constexpr uint32_t kMaxFrameLength = 64u << 20;
  enum class Status { kToken, kNeedMore, kMalformed };

  void Feed(const void* data, size_t size);
  Status Next(Token* out);
  const std::string& Error() const { return error_; }
  size_t Buffered() const { return buffer_.size() - offset_; }

 private:
  Status Fail(std::string why);

  std::vector<uint8_t> buffer_;
  size_t offset_ = 0;
  bool malformed_ = false;
  std::string error_;
};

class TStreamClient {
 public:
  enum class ReadStatus { kToken, kClosed, kTimeout, kMalformed };

  TStreamClient() = default;
  ~TStreamClient();
  TStreamClient(const TStreamClient&) = delete;
  TStreamClient& operator=(const TStreamClient&) = delete;

  // Connects to the layer of `pid`, retrying while nothing listens there (the layer listens again a
  // moment after its previous client left) or another process holds the address, until `timeoutMs`
  // has passed.
  bool Connect(int32_t pid, int timeoutMs = 5000);
  // A bare token: header, then the payload.
  bool SendToken(uint32_t id, uint32_t instance = 0, const void* payload = nullptr, uint32_t size = 0);
  // The bytes SendToken sends.
  static std::vector<uint8_t> EncodeToken(uint32_t id, uint32_t instance = 0, const void* payload = nullptr,
                                          uint32_t size = 0);
  bool SendBytes(const void* data, size_t size);
  // The next token the layer sent, waiting at most `timeoutMs`.
  ReadStatus ReadToken(Token* out, int timeoutMs = 5000);
  // True when the layer closes the connection within `timeoutMs` (tokens still in flight are dropped).
  bool WaitForClose(int timeoutMs = 5000);
  void Close();

  int Descriptor() const { return fd_; }
  const FrameDecoder& Decoder() const { return decoder_; }

 private:
  int fd_ = -1;
  FrameDecoder decoder_;
};

// Decoders of the client report and frame tokens; false when the token is another kind or too short.
struct ProcessIdentity {
  std::string name;
  uint32_t pid = 0;
};
bool DecodeProcessIdentity(const Token& token, ProcessIdentity* out);

struct DeviceInfo {
  uint32_t size = 0;
  uint64_t device = 0;
  std::string renderer;
};
bool DecodeDeviceInfo(const Token& token, DeviceInfo* out);

struct Capabilities {
  uint32_t size = 0;
  uint32_t pid = 0;
  uint32_t flags = 0;
};
bool DecodeCapabilities(const Token& token, Capabilities* out);

struct FrameMark {
  uint32_t size = 0;
  uint32_t frameNumber = 0;
  uint64_t device = 0;
};
// TSTREAM_TGC_TXPROFILER_FRAME_BEGIN or _END.
bool DecodeFrameMark(const Token& token, FrameMark* out);

}  // namespace lumagrid::testing
