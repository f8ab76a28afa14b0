/*
 * Holds the process-wide capture request flag, which starts out false.
 */
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"

namespace TglShimEntry {
std::atomic<bool> startCaptureRequested{false};
}  // namespace TglShimEntry
