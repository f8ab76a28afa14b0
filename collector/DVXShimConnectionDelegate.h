// How the collector reports to its owner: two interfaces whose operations all default to doing
// nothing, so an owner overrides only what it needs. Calls arrive on the collector's threads.
#pragma once

#include <cstdint>
#include <string>

namespace TRV {

// Activity of one GL context as its last report gave it.
struct DvxClientActivityCounts {
  uint64_t activityCount = 0;
  uint32_t windowSwapCount = 0;
  uint32_t offscreenSwapCount = 0;
  uint64_t reportTime = 0;  // the peer's microsecond clock
  uint32_t delimiterCount = 0;
};

class DVXShimConnectionDelegate {
 public:
  virtual ~DVXShimConnectionDelegate() = default;
  virtual void OnApplicationConnected(uint32_t /*pid*/, const std::string& /*processName*/,
                                      const std::string& /*detail*/) {}
  virtual void OnApplicationDisconnected(uint32_t /*pid*/) {}
  virtual void OnRegisterContext(uint32_t /*pid*/, uint64_t /*contextID*/) {}
  virtual void OnReportCapability(uint32_t /*pid*/, uint32_t /*capability*/) {}
  virtual void OnActivityReport(uint32_t /*pid*/, uint64_t /*contextID*/, const DvxClientActivityCounts& /*counts*/,
                                uint32_t /*frameDelimitersSupported*/) {}
  virtual void OnTraxAvailable(uint32_t /*pid*/, const std::string& /*path*/) {}
  virtual void OnTraxScreenshotAvailable(uint32_t /*pid*/, const std::string& /*path*/) {}
  virtual void OnSnapshotComplete(uint32_t /*pid*/) {}
  virtual void OnGpuScopeAPICaptureFinished(uint32_t /*pid*/) {}
  virtual void OnVLMRShaderStatsAvailable(uint32_t /*pid*/, uint32_t /*word*/, const char* /*payload*/,
                                          uint64_t /*payloadSize*/) {}
  virtual void OnGpuScopeAPIBufferReceived(uint32_t /*pid*/) {}
};

// Realtime values for the metric service.
class DVXShimConnectionMetricDelegate {
 public:
  virtual ~DVXShimConnectionMetricDelegate() = default;
  virtual void OnReportFramerate(uint32_t /*pid*/, uint64_t /*key*/, double /*fps*/) {}
  virtual void OnReportMetricValue(uint32_t /*pid*/, uint64_t /*key*/, uint32_t /*group*/, uint32_t /*countable*/,
                                   uint64_t /*timestamp*/, double /*value*/) {}
};

}  // namespace TRV
