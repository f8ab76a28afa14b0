// Shared pieces of the collector tests: a delegate that records every call as a line, and payload
// builders for the tokens a peer sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "collector/DVXShimConnection.h"
#include "collector/DVXShimConnectionDelegate.h"
#include "core/plugins/gputgl/shim/TStreamPayloads.h"

namespace lumagrid::collector_test {

using namespace std::chrono_literals;

// Turns each delegate call into one line of text and builds the byte payloads that the tests feed
// to a collector. Calls may arrive on other threads, so the lines sit behind a mutex, and adding
// one wakes the waiting tests. Tests compare whole lines, which makes the exact wording and number
// format of each callback part of what they rely on. The payload builders lay out a head first and
// then the variable data, and the small byte helpers turn structs and pieces into vectors that can
// be compared or written out.
class RecordingDelegate : public TRV::DVXShimConnectionDelegate, public TRV::DVXShimConnectionMetricDelegate {
 public:
  void OnApplicationConnected(uint32_t pid, const std::string& name, const std::string& detail) override {
    Add("connected " + std::to_string(pid) + " " + name + " | " + detail);
  }
  void OnApplicationDisconnected(uint32_t pid) override { Add("disconnected " + std::to_string(pid)); }
  void OnRegisterContext(uint32_t pid, uint64_t context) override {
    Add("context " + std::to_string(pid) + " " + std::to_string(context));
  }
  void OnReportCapability(uint32_t pid, uint32_t word) override {
    Add("capability " + std::to_string(pid) + " " + std::to_string(word));
    // Runs after Add has released the mutex, so a hook that blocks does not stop a test from
    // waiting for or reading lines.
    if (onCapability) onCapability();
  }
  void OnActivityReport(uint32_t pid, uint64_t context, const TRV::DvxClientActivityCounts& c,
                        uint32_t supported) override {
    Add("activity " + std::to_string(pid) + " " + std::to_string(context) + " act=" +
        std::to_string(c.activityCount) + " wnd=" + std::to_string(c.windowSwapCount) +
        " off=" + std::to_string(c.offscreenSwapCount) + " time=" + std::to_string(c.reportTime) +
        " delim=" + std::to_string(c.delimiterCount) + " supported=" + std::to_string(supported));
  }
  void OnTraxAvailable(uint32_t pid, const std::string& path) override {
    Add("trax " + std::to_string(pid) + " " + path);
  }
  void OnTraxScreenshotAvailable(uint32_t pid, const std::string& path) override {
    Add("screenshot " + std::to_string(pid) + " " + path);
  }
  void OnSnapshotComplete(uint32_t pid) override { Add("snapshot " + std::to_string(pid)); }
  void OnGpuScopeAPICaptureFinished(uint32_t pid) override { Add("finished " + std::to_string(pid)); }
  void OnGpuScopeAPIBufferReceived(uint32_t pid) override { Add("buffer " + std::to_string(pid)); }
  // std::to_string prints a double with six decimals, so a rate of 60 is recorded as 60.000000.
  // Expected lines must be written the same way.
  void OnReportFramerate(uint32_t pid, uint64_t key, double fps) override {
    Add("fps " + std::to_string(pid) + " " + std::to_string(key) + " " + std::to_string(fps));
  }
  void OnReportMetricValue(uint32_t pid, uint64_t key, uint32_t group, uint32_t countable, uint64_t ts,
                           double value) override {
    Add("metric " + std::to_string(pid) + " key=" + std::to_string(key) + " " + std::to_string(group) + "/" +
        std::to_string(countable) + " ts=" + std::to_string(ts) + " value=" + std::to_string(value));
  }

  // Waits until `count` lines equal `line`.
  bool WaitFor(const std::string& line, size_t count = 1, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return CountLocked(line) >= count; });
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(line);
  }
  // Returns a copy, so the caller can walk it while further calls are being recorded.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Not guarded by the mutex, so set it before the collector can deliver a capability.
  std::function<void()> onCapability;

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // The caller must hold the mutex; taking it here would deadlock, since both callers already own
  // it.
  size_t CountLocked(const std::string& line) const {
    size_t n = 0;
    for (auto& l : lines_) n += l == line ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A GPU-scope report token with `dataBytes` bytes of data after its head.
inline std::vector<uint8_t> ReportPayload(uint64_t context, uint32_t dataBytes, uint8_t fill) {
  // The whole vector gets the fill byte and the head is then copied over its front, so only the
  // data part keeps the fill. With 8 and 0x5A, eight bytes of 0x5A follow the head.
  std::vector<uint8_t> p(sizeof(_TSTREAMTGCTXProfilerGpuScopeApiReportVK) + dataBytes, fill);
  _TSTREAMTGCTXProfilerGpuScopeApiReportVK head{};
  head.dataOffset = sizeof(head);
  head.dataSize = dataBytes;
  head.device = context;
  std::memcpy(p.data(), &head, sizeof(head));
  return p;
}

// A vkQueueSubmit API-call record: the 96-byte fixed part claiming `claimed` command buffers, followed
// by the handles actually given.
inline std::vector<uint8_t> QueueSubmitPayload(uint32_t callIndex, uint64_t device, uint64_t queue, uint32_t claimed,
                                               const std::vector<uint64_t>& handles) {
  std::vector<uint8_t> p(96 + 8 * handles.size(), 0);
  TSTREAMVkApiCallHeader head{};
  // Stays at 96 however many handles follow: one handle gives a vector of 104 bytes, still with 96
  // here.
  head.payloadSize = 96;
  head.callIndex = callIndex;
  head.threadId = 555;
  head.beginMicros = 1000;
  head.endMicros = 2000;
  std::memcpy(p.data(), &head, sizeof(head));
  std::memcpy(p.data() + 32, &device, 8);
  std::memcpy(p.data() + 40, &queue, 8);
  // The claimed count is written as given and not taken from the handle list, so a test can make
  // the two disagree.
  std::memcpy(p.data() + 64, &claimed, 4);
  // An empty vector may return a null pointer, which memcpy must not be given even for zero bytes.
  if (!handles.empty()) std::memcpy(p.data() + 96, handles.data(), 8 * handles.size());
  return p;
}

inline std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
// Copies the object's own memory, padding included, so it suits plain structs and numbers. A
// vector passed here would yield its internal pointers, not its elements; use the pointer and size
// form for those.
template <typename T>
std::vector<uint8_t> Bytes(const T& v) {
  return Bytes(&v, sizeof(v));
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace lumagrid::collector_test
