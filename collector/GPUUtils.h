// GPU clock and GL context utilities of the metric service: the maximum GPU frequency from the kernel
// graphics driver's node, and a scope guard that puts the calling thread's EGL current state back after
// code that makes its own context current.
#pragma once

#include <EGL/egl.h>

#include <cstdint>

namespace TRV {
namespace GPUUtils {

struct GPUGlCurrentContextInfo {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface readSurface = EGL_NO_SURFACE;
  EGLSurface drawSurface = EGL_NO_SURFACE;
};

// The largest frequency listed by the node, in the node's unit; 1 when the node cannot be read, 0 when
// it holds no complete line.
uint32_t GetMaxGPUFreq();

// Makes info current on this thread (when it names a display); true when the live state now equals it.
bool SetGPUGlCurrentContextInfo(const GPUGlCurrentContextInfo& info);

// Saves this thread's current EGL state on construction and restores it on destruction if it changed.
// Does nothing when no context was current. Destroy it on the thread that made it.
class PushPopGPUGlCurrentContextInfo {
 public:
  PushPopGPUGlCurrentContextInfo();
  ~PushPopGPUGlCurrentContextInfo();
  PushPopGPUGlCurrentContextInfo(const PushPopGPUGlCurrentContextInfo&) = delete;
  PushPopGPUGlCurrentContextInfo& operator=(const PushPopGPUGlCurrentContextInfo&) = delete;

  bool armed() const { return armed_; }

 private:
  GPUGlCurrentContextInfo saved_;
  bool armed_ = false;
};

}  // namespace GPUUtils
}  // namespace TRV
