// A scripted TSTREAM peer for collector tests: a GL ES driver shim's profiling server on TCP
// 127.0.0.1, or a stand-in for the layer's server on its abstract UNIX address. It accepts clients
// one after another, sends whatever bytes a test scripts (well-formed frames or not) and records every
// bare token a client sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/plugins/gputgl/shim/TStream.h"

namespace lumagrid::testing {

class FakeShim {
 public:
  struct ReceivedToken {
    TSTREAMHeader header;
    std::vector<uint8_t> payload;
  };

  // Listens on 127.0.0.1:port; 0 takes a free port (see Port). Tests never use the shim's fixed port,
  // so that they never meet a real shim, a traced program or another test run.
  static std::unique_ptr<FakeShim> Tcp(uint16_t port);
  // A shim on a free TCP port that answers the client report with process `pid` named `name`: a peer
  // that is not the process a collector was made for.
  static std::unique_ptr<FakeShim> Impostor(uint32_t pid, const char* name);
  // Listens on the abstract address built from `name` as the layer builds it.
  static std::unique_ptr<FakeShim> Unix(const std::string& name);
  ~FakeShim();
  FakeShim(const FakeShim&) = delete;
  FakeShim& operator=(const FakeShim&) = delete;

  // Bytes of one token (header and payload) and of one frame around `body`.
  static std::vector<uint8_t> Token(uint32_t id, uint32_t instance, const void* payload, uint32_t size);
  template <typename T>
  static std::vector<uint8_t> Token(uint32_t id, uint32_t instance, const T& payload) {
    return Token(id, instance, &payload, sizeof(T));
  }
  std::vector<uint8_t> Frame(const std::vector<uint8_t>& body);

  // The TCP port listened on (0 for a UNIX listener).
  uint16_t Port() const { return port_; }
  // From now on answers every token `id` that a client sends with `reply` (raw bytes, frames included),
  // so that a peer can answer while the test's thread is busy elsewhere.
  void Answer(uint32_t id, std::vector<uint8_t> reply);

  // Waits until `count` clients have been accepted in all.
  bool WaitForClients(int count, std::chrono::milliseconds timeout);
  int Accepted() const { return accepted_.load(); }
  // Writes raw bytes to the current client; false when none is connected or the write failed.
  bool Send(const std::vector<uint8_t>& bytes);
  // One token in one frame.
  bool SendToken(uint32_t id, uint32_t instance, const void* payload, uint32_t size) {
    return Send(Frame(Token(id, instance, payload, size)));
  }
  template <typename T>
  bool SendToken(uint32_t id, uint32_t instance, const T& payload) {
    return SendToken(id, instance, &payload, sizeof(T));
  }
  // Identifies as a GL ES shim process.
  bool SendProcess(uint32_t pid, const std::string& name, const std::string& detail);
  // Closes the current client connection (the listener stays).
  void CloseClient();
  // Waits until the current client has closed its end.
  bool WaitForClientClosed(std::chrono::milliseconds timeout);

  std::vector<ReceivedToken> Received() const;
  std::vector<ReceivedToken> ReceivedWithId(uint32_t id) const;
  // Waits until at least `count` tokens were received in all.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout);
  // Waits until at least `count` tokens with `id` were received.
  bool WaitForTokens(uint32_t id, size_t count, std::chrono::milliseconds timeout);

 private:
  FakeShim(int listenFd, uint16_t port);
  void Serve();
  // mutex_ held.
  bool SendLocked(const std::vector<uint8_t>& bytes);

  int listenFd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int clientFd_ = -1;  // under mutex_
  bool clientOpen_ = false;
  std::vector<uint8_t> pending_;  // bytes of an incomplete received token
  std::vector<ReceivedToken> received_;
  uint32_t sequence_ = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> answers_;
};

}  // namespace lumagrid::testing
