// Where one session's packets go: a file or memory, holding `Trace { repeated TracePacket packet = 1; }`.
// Each packet is written whole as it is finalised, so the file is a complete trace at every packet
// boundary, even when the process ends without closing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumagrid::platform {

class TraceSink {
 public:
  // Null (and a log line) when the file cannot be created.
  static std::shared_ptr<TraceSink> OpenFile(const std::string& path);
  static std::shared_ptr<TraceSink> InMemory();

  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  // Appends one packet; dropped once the sink is closed.
  void WritePacket(const uint8_t* data, size_t size);
  // Idempotent; later packets are dropped.
  void Close();
  bool closed() const;
  // The bytes written so far (memory sinks).
  std::vector<uint8_t> Contents() const;

 private:
  TraceSink(int fd, std::string path);

  mutable std::mutex mutex_;
  int fd_;  // -1 for memory sinks and once closed
  bool closed_ = false;
  uint64_t complete_size_ = 0;  // file bytes up to the end of the last whole packet
  std::string path_;
  std::vector<uint8_t> memory_;
};

}  // namespace lumagrid::platform
