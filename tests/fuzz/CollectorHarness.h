// The collector's real receive and replay paths run on the caller's thread, for the collector fuzz
// targets: a collector without its connection thread; a peer's bytes handed to a connection's own
// receive loop through an in-process socket pair whose far end has written them all and closed its
// sending side (no listener, no port, no thread); and a delegate that acts as the profiler core does
// (capture control when a process connects, scrapes when a capture ends) and reads every byte it is
// handed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collector/DVXShimConnection.h"

namespace lumagrid::fuzz {

// Aborts unless `data` is a capture buffer as the collector hands it out: a CaptureHeader, then whole
// GPU-scope report tokens up to the end. Returns the header.
CaptureHeader CheckCaptureBuffer(const char* data, uint64_t size);

class CoreLikeDelegate : public TRV::DVXShimConnectionDelegate, public TRV::DVXShimConnectionMetricDelegate {
 public:
  struct Control {
    uint32_t captureFlags = 0;  // BeginCapture's flags when a process connects; 0: none
    uint32_t captureMode = 6;
    bool verbose = false;
    bool scrapeWhenFinished = false;  // hand the capture buffer out at every end of a capture
    bool scrapeOnCapability = false;  // and at every capability word (no collector lock is held there)
  };

  explicit CoreLikeDelegate(Control control) : control_(control) {}
  void Attach(TRV::DVXShimConnection* collector) { collector_ = collector; }
  // Lets go of the last handed-out buffer, which the collector's records wait for when deleted.
  void Release();

  // Hands out and checks pid's capture buffer and queue-submit records.
  void Scrape(uint32_t pid);

  const std::set<uint32_t>& Connected() const { return connected_; }

  void OnApplicationConnected(uint32_t pid, const std::string& name, const std::string& detail) override;
  void OnApplicationDisconnected(uint32_t pid) override;
  void OnRegisterContext(uint32_t pid, uint64_t contextID) override;
  void OnReportCapability(uint32_t pid, uint32_t capability) override;
  void OnActivityReport(uint32_t pid, uint64_t contextID, const TRV::DvxClientActivityCounts& counts,
                        uint32_t frameDelimitersSupported) override;
  void OnTraxAvailable(uint32_t pid, const std::string& path) override;
  void OnTraxScreenshotAvailable(uint32_t pid, const std::string& path) override;
  void OnSnapshotComplete(uint32_t pid) override;
  void OnGpuScopeAPICaptureFinished(uint32_t pid) override;
  void OnVLMRShaderStatsAvailable(uint32_t pid, uint32_t word, const char* payload, uint64_t payloadSize) override;
  void OnGpuScopeAPIBufferReceived(uint32_t pid) override;
  void OnReportFramerate(uint32_t pid, uint64_t key, double fps) override;
  void OnReportMetricValue(uint32_t pid, uint64_t key, uint32_t group, uint32_t countable, uint64_t timestamp,
                           double value) override;

 private:
  void Touch(const void* bytes, uint64_t size);

  TRV::DVXShimConnection* collector_ = nullptr;
  Control control_;
  std::set<uint32_t> connected_;
  TRV::DvxScopeBufferData handedOut_;
  uint64_t sum_ = 0;  // keeps the reads from being optimised away
};

// A collector without its connection thread, with a CoreLikeDelegate as both its delegates.
class CollectorRun {
 public:
  explicit CollectorRun(CoreLikeDelegate::Control control);
  ~CollectorRun();
  CollectorRun(const CollectorRun&) = delete;
  CollectorRun& operator=(const CollectorRun&) = delete;

  TRV::DVXShimConnection& Collector() { return *collector_; }
  CoreLikeDelegate& Delegate() { return delegate_; }

  // Runs `size` bytes from a peer through a new connection's receive loop until the peer's end of the
  // stream. False when the bytes could not be staged (more than the socket pair holds).
  bool RunPeer(const uint8_t* data, size_t size);
  // Scrapes every process that connected, then lets go of the handed-out buffer.
  void ScrapeAll();

 private:
  CoreLikeDelegate delegate_;
  std::unique_ptr<TRV::DVXShimConnection> collector_;
};

// An in-memory file holding the bytes last set, reachable by path, for the replay of saved captures.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool Set(const uint8_t* data, size_t size);
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace lumagrid::fuzz
