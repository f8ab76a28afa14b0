#include "core/plugins/gputgl/shim/GpuScopeSessionGate.h"

// Constant-initialised, so it is valid before any static constructor runs and after every destructor.
std::atomic<int32_t> GpuScopeSessionGate::sOutstandingStopClosures{0};
