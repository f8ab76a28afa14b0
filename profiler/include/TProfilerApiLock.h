// For callers inside the layer: a step of several tprofiler_* calls that no other caller can split.
#pragma once

#include <functional>

namespace TProfiler {

// Runs `body` under the lock that every tprofiler_* call takes (recursive, so `body` may call them), e.g.
// a poll, the use of its results and their free, which a trace started on another thread would
// otherwise empty in between. Never call it from the profiler's or the collector's own threads.
void WithApiLock(const std::function<void()>& body);

}  // namespace TProfiler
