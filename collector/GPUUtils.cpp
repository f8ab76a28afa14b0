/*
 * Finds the highest GPU frequency in a kernel text node, and saves, compares and restores the
 * calling thread's EGL current state. The guard's constructor takes a snapshot; its destructor
 * compares that with the live state and, on a difference, hands it to SetGPUGlCurrentContextInfo,
 * which switches and then reads the state back. These paths share one process-wide eglInitialize
 * result, and failures are logged rather than thrown.
 */
#include "collector/GPUUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/FsRoot.h"
#include "profiler/Logger.h"

namespace TRV {
namespace GPUUtils {
namespace {

const char kTag[] = "GPUUtils";
const char kFrequencyNode[] = "/sys/class/kvsl/kvsl-3d0/gpu_available_frequencies";

// atoi's result without its undefined behaviour on overflow: a word that is no number gives 0.
int WordToInt(const std::string& word) {
  errno = 0;
  const long value = std::strtol(word.c_str(), nullptr, 10);
  // Where long has 64 bits, a word such as 3000000000 fits in it and is clamped here to
  // 2147483647; where long is as wide as int, strtol has already stopped at that limit.
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// The first eglInitialize is made once for the process; its result is kept and a failure not retried.
bool EglInitializedOnce(EGLDisplay display) {
  static std::once_flag once;
  static bool initialized = false;
  // Threads that arrive during the first call wait in call_once until the result is written, so
  // the plain bool needs no lock.
  std::call_once(once, [display] { initialized = eglInitialize(display, nullptr, nullptr) == EGL_TRUE; });
  return initialized;
}

GPUGlCurrentContextInfo LiveState() {
  GPUGlCurrentContextInfo live;
  live.display = eglGetCurrentDisplay();
  if (live.display != EGL_NO_DISPLAY && EglInitializedOnce(live.display)) {
    live.context = eglGetCurrentContext();
    live.readSurface = eglGetCurrentSurface(EGL_READ);
    live.drawSurface = eglGetCurrentSurface(EGL_DRAW);
  }
  return live;
}

bool SameState(const GPUGlCurrentContextInfo& a, const GPUGlCurrentContextInfo& b) {
  return a.display == b.display && a.context == b.context && a.readSurface == b.readSurface &&
         a.drawSurface == b.drawSurface;
}

}  // namespace

uint32_t GetMaxGPUFreq() {
  std::ifstream node(lumagrid::platform::FsPath(kFrequencyNode));
  if (!node.is_open()) {
    CoreUtils::Logger::Get().WriteFormatted(CoreUtils::LogLevelError, kTag, "Could not read maximum GPU clock");
    return 1;
  }
  // Only lines that a newline ends are counted, and of each only its first word.
  std::string line;
  std::getline(node, line);
  if (node.eof()) return 0;
  uint32_t max = 0;
  do {
    std::istringstream words(line);
    std::string first;
    words >> first;
    const auto value = static_cast<uint32_t>(WordToInt(first));
    if (value > max) max = value;
    std::getline(node, line);
  } while (!node.eof());
  return max;
}

bool SetGPUGlCurrentContextInfo(const GPUGlCurrentContextInfo& info) {
  if (info.display != EGL_NO_DISPLAY &&
      eglMakeCurrent(info.display, info.drawSurface, info.readSurface, info.context) == EGL_FALSE) {
    CoreUtils::Logger::Get().WriteFormatted(CoreUtils::LogLevelError, kTag,
                                            "%s: Failed to make context current: EGLError(%d)",
                                            "SetGPUGlCurrentContextInfo", eglGetError());
  }
  // The answer comes from reading the thread's state back, not from eglMakeCurrent's return value.
  // A default info switches nothing and gives true only if the thread has no display current.
  return SameState(LiveState(), info);
}

PushPopGPUGlCurrentContextInfo::PushPopGPUGlCurrentContextInfo() {
  saved_.display = eglGetCurrentDisplay();
  if (saved_.display != EGL_NO_DISPLAY && EglInitializedOnce(saved_.display)) {
    saved_.context = eglGetCurrentContext();
    saved_.readSurface = eglGetCurrentSurface(EGL_READ);
    saved_.drawSurface = eglGetCurrentSurface(EGL_DRAW);
  }
  EGLint configId = 0;
  // The config id itself is not used: the query serves as a test that EGL still accepts the
  // context, so the guard arms only with a context it can put back.
  armed_ = saved_.display != EGL_NO_DISPLAY && saved_.context != EGL_NO_CONTEXT &&
           eglQueryContext(saved_.display, saved_.context, EGL_CONFIG_ID, &configId) == EGL_TRUE;
}

PushPopGPUGlCurrentContextInfo::~PushPopGPUGlCurrentContextInfo() {
  if (!armed_ || SameState(LiveState(), saved_)) return;
  if (!SetGPUGlCurrentContextInfo(saved_)) {
    CoreUtils::Logger::Get().WriteFormatted(CoreUtils::LogLevelError, kTag,
                                            "%s: Failed to reset context current: EGLError(%d)",
                                            "~PushPopGPUGlCurrentContextInfo", eglGetError());
  }
}

}  // namespace GPUUtils
}  // namespace TRV
