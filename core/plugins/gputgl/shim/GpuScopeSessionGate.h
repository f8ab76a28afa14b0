// The gate in front of the layer's GPU-scope reports and queue-submit records: open while at least one
// tracing session of the render-stages data source has started and not yet completed its stop. The
// layer owns it and reads it on its hot paths; the data source, which sits above the layer's own
// library, counts its sessions through it. Nothing else lives here, so both link only this.
#pragma once

#include <atomic>
#include <cstdint>

struct GpuScopeSessionGate {
  // +1 when a session starts, -1 when its stop closure has run; never below 0. The layer sends
  // GPU-scope reports and queue-submit records only while it is at least 1.
  static std::atomic<int32_t> sOutstandingStopClosures;

  static bool SessionsOutstanding() { return sOutstandingStopClosures.load(std::memory_order_acquire) >= 1; }
};
