// The composition root of the layer target: joins the layer's own library to the profiler core and
// the render-stages data source, which sit above it. Start-up reaches them only through the link bound
// here, while the library loads and before any instance can be created.
#include "core/plugins/gputgl/shim/ProfilerLink.h"
#include "core/plugins/gputgl/shim/ProfilerStartup.h"
#include "perfetto/gpudataproducer/src/TPerfettoRenderingStagesDataProducer.h"
#include "platform/android/log.h"
#include "profiler/include/tprofiler.h"

namespace {

constexpr const char* kTag = "TRV.VulkanShim";

bool StartProfilerCore() {
  tpConfig config{};
  config.logCallback = InAppTProfilerLog;
  config.synchronousProcessing = false;
  const tpResult result = tprofiler_Init(&config, nullptr);
  if (result != tpResultSuccess) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "tprofiler_Init returned %d", static_cast<int>(result));
    return false;
  }
  return true;
}

bool SelectAndStartTrace(int32_t pid, int32_t timeoutMs) {
  const tpResult selected = tprofiler_SelectProcess(pid, timeoutMs);
  if (selected != tpResultSuccess) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "tprofiler_SelectProcess returned %d", static_cast<int>(selected));
    return false;
  }
  // Refused while a trace runs already: then the enable token has come and nothing needs to wait.
  return tprofiler_StartRenderingStagesTrace() == tpResultSuccess;
}

void RegisterDataSource(const char* name) { GpuRenderingStagesDataSource::RegisterAsPerfettoDataSource(name); }

// Runs while the library (or a test program linking this file) loads.
__attribute__((constructor)) void BindProfilerToLayer() {
  ProfilerLink link;
  link.startCore = StartProfilerCore;
  link.selectAndStartTrace = SelectAndStartTrace;
  link.registerDataSource = RegisterDataSource;
  BindProfiler(link);
}

}  // namespace

void InAppTProfilerLog(tpLogLevel level, const char* tag, const char* message) {
  const int priority = level <= tpLogLevelError ? static_cast<int>(level) + ANDROID_LOG_INFO : ANDROID_LOG_DEBUG;
  __android_log_print(priority, kTag, "%s: %s", tag != nullptr ? tag : "", message != nullptr ? message : "");
}
