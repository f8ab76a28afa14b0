#include "perfetto/gpudataproducer/src/GpuRenderingStagesSessionCounter.h"

// Constant-initialised, so it is valid before any static constructor runs and after every destructor.
std::atomic<int32_t> GpuRenderingStagesSessionCounter::sOutstandingStopClosures{0};
