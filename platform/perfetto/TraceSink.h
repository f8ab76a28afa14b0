// Where one session's packets go: a file or memory, holding `Trace { repeated TracePacket packet = 1; }`.
// Each packet is written whole as it is finalised, so the file is a complete trace at every packet
// boundary, even when the process ends without closing it.
//
// Like the real tracing service, the sink stamps every packet it stores with the writer's uid and the
// packet's sequence: sequence 1 holds the service's own packets, and every writer (one data-source
// instance written from one thread) gets a sequence of its own, numbered from 2 in the order of its
// first packet. Trace readers keep per-sequence state and order packets within a sequence by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace lumagrid::platform {

// One data-source instance, as the trace calls that write into it see it.
struct TraceWriterKey {
  const void* data_source_type = nullptr;
  uint32_t instance_index = 0;
  uint64_t generation = 0;
};

class TraceSink {
 public:
  static constexpr uint32_t kServiceSequenceId = 1;

  // Null (and a log line) when the file cannot be created.
  static std::shared_ptr<TraceSink> OpenFile(const std::string& path);
  static std::shared_ptr<TraceSink> InMemory();

  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  // The sequence of `writer` on the calling thread; a new one on its first use.
  uint32_t WriterSequenceId(const TraceWriterKey& writer);
  // Appends one packet with the fields the service adds (trusted_uid, trusted_packet_sequence_id);
  // dropped once the sink is closed.
  void WritePacket(const uint8_t* data, size_t size, uint32_t sequence_id);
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
  const int32_t uid_;
  // (type, instance, generation, thread serial) -> sequence id
  std::map<std::tuple<const void*, uint32_t, uint64_t, uint64_t>, uint32_t> sequences_;
  uint32_t next_sequence_id_ = kServiceSequenceId + 1;
};

}  // namespace lumagrid::platform
