// The one piece of the render-stages data source that the layer reads on its hot paths: how many
// tracing sessions have started and not yet completed their stop. Kept apart from the data source so
// the layer's monitor and submit code can read it without the tracing library; the data source class
// derives from this struct, so the counter is also reachable as its own static member.
#pragma once

#include <atomic>
#include <cstdint>

struct GpuRenderingStagesSessionCounter {
  // +1 when a session starts, -1 when its stop closure has run; never below 0. The layer sends
  // GPU-scope reports and queue-submit records only while it is at least 1.
  static std::atomic<int32_t> sOutstandingStopClosures;

  static bool SessionsOutstanding() { return sOutstandingStopClosures.load(std::memory_order_acquire) >= 1; }
};
