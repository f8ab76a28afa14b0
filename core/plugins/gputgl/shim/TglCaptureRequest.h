// Set by the client's GPU-scope enable token and cleared by its disable token (listen thread); the
// device-creation hook waits for it before vkCreateDevice returns.
#pragma once

#include <atomic>

namespace TglShimEntry {
extern std::atomic<bool> startCaptureRequested;
}  // namespace TglShimEntry
