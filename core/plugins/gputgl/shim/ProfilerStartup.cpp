#include "core/plugins/gputgl/shim/ProfilerStartup.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "perfetto/gpudataproducer/src/TPerfettoRenderingStagesDataProducer.h"
#include "platform/android/log.h"
#include "platform/perfetto/perfetto.h"

std::atomic<bool> g_layerInitialized{false};

namespace {

constexpr const char* kTag = "TRV.VulkanShim";
constexpr int32_t kSelectTimeoutMs = 2000;

// Process-wide flags; the initialisation lock guards the first two, the third is set once after it.
bool isPerfettoInit = false;
bool isPRXInit = false;
std::atomic<bool> isRegisterDone{false};

// Never destroyed: start-up may race with process exit on another thread.
struct StartupState {
  std::mutex mutex;  // two first instance creations on different threads initialise once
  TrvInitInfo info{};
};

StartupState& Startup() {
  static StartupState* state = new StartupState;
  return *state;
}

// LUMAGRID_INPROCESS_PROFILER=0 starts no profiler core (and so no collector) in this process: the
// layer's one-client socket is then left to an outside TSTREAM client, which the in-process collector
// would otherwise hold for the whole run. Read once.
bool InProcessProfilerEnabled() {
  static const bool enabled = [] {
    const char* value = getenv("LUMAGRID_INPROCESS_PROFILER");
    const bool on = value == nullptr || strcmp(value, "0") != 0;
    if (!on) {
      __android_log_print(ANDROID_LOG_INFO, kTag,
                          "LUMAGRID_INPROCESS_PROFILER=0: no in-process profiler; the layer's socket is left "
                          "to an outside client.");
    }
    return on;
  }();
  return enabled;
}

// Polls a value another thread writes, giving the processor away between looks. False when the bound
// passed first.
template <typename Done>
bool WaitYielding(uint32_t boundMs, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Once per process, under the layer lock: what the driver's profiling entry point offers decides
// whether there is a GPU scope and whether submissions may control the queue clock.
void FillDriverJumpTable(const TrvInitInfo& info) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  TglDriverJumpTable::InitPiFunctions(GetPiJT(), &info);
  if (info.getProcAddress == nullptr) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Unable to find the Profiler GetProcAddress function. Some Vulkan metrics will be "
                        "unavailable.");
    cache->SetGpuScopeSupported(false);
    cache->SetDcvsControl(false);
    return;
  }
  cache->SetGpuScopeSupported(TGLGpuScope::IsGpuScopeSupported());
  cache->SetDcvsControl(GetPiJT()->queueDcvsControl != nullptr);
  if (!TGLGpuScope::IsGpuScopeSupported()) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "Unable to get access to metrics backend. Some Vulkan metrics will be unavailable.");
  }
}

// The collector has connected, or the listen thread has ended (no server will ever accept it).
void WaitForCollector(bool serverStarted) {
  TGLStateCache* cache = TGLStateCache::GetCache();
  bool listened = false;
  bool ended = !serverStarted;
  const bool stopped = ended || WaitYielding(kCollectorConnectWaitMs, [&] {
    const TGLConnectionState state = cache->GetConnectionState();
    if (state >= TGLConnected) return true;
    if (state == TGLListening) listened = true;
    ended = TGLConnection::GetConnection() == nullptr || (listened && state == TGLNotListening);
    return ended;
  });
  if (stopped && !ended) return;
  if (ended) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "The stream server is not running; the profiler continues without its collector.");
  } else {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "The profiler's collector did not connect within %u ms; continuing without it.",
                        kCollectorConnectWaitMs);
  }
}

// Both the selection of this process and the start of its trace succeeded.
bool SelectAndStartTrace() {
  const tpResult selected = tprofiler_SelectProcess(DvxOsUtils::GetProcessID(), kSelectTimeoutMs);
  if (selected != tpResultSuccess) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "tprofiler_SelectProcess returned %d", static_cast<int>(selected));
    return false;
  }
  // Refused while a trace runs already: then the enable token has come and nothing needs to wait.
  return tprofiler_StartRenderingStagesTrace() == tpResultSuccess;
}

}  // namespace

void InAppTProfilerLog(tpLogLevel level, const char* tag, const char* message) {
  const int priority = level <= tpLogLevelError ? static_cast<int>(level) + ANDROID_LOG_INFO : ANDROID_LOG_DEBUG;
  __android_log_print(priority, kTag, "%s: %s", tag != nullptr ? tag : "", message != nullptr ? message : "");
}

extern "C" int InitializeProfiler(const TrvInitInfo* info) {
  if (info == nullptr) return 0;
  StartupState& state = Startup();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!isPerfettoInit) {
      perfetto::TracingInitArgs args;
      args.backends = perfetto::kSystemBackend;
      perfetto::Tracing::Initialize(args);
      isPerfettoInit = true;
    }
    if (!isPRXInit && InProcessProfilerEnabled()) {
      tpConfig config{};
      config.logCallback = InAppTProfilerLog;
      config.synchronousProcessing = false;
      const tpResult result = tprofiler_Init(&config, nullptr);
      if (result != tpResultSuccess) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "tprofiler_Init returned %d", static_cast<int>(result));
        return 0;
      }
      isPRXInit = true;
    }
    // Kept for the record before the layer lock: this lock is never taken inside that one.
    if (!g_layerInitialized.load()) state.info = *info;
  }

  bool serverStarted = false;
  {
    TGLLayerLock layerLock;
    if (g_layerInitialized.load()) return 1;
    InstallLayerServices();
    serverStarted = TGLConnection::Create();
    FillDriverJumpTable(*info);
    g_layerInitialized.store(true);
  }

  if (!InProcessProfilerEnabled()) return 1;

  // No lock held: the listen thread takes the layer lock to accept the collector.
  WaitForCollector(serverStarted);

  if (!isRegisterDone.exchange(true)) {
    GpuRenderingStagesDataSource::RegisterAsPerfettoDataSource("gpu.renderstages");
  }
  return 1;
}

extern "C" void startRenderingStageTrace() { SelectAndStartTrace(); }

TrvInitInfo GetProfilerInitInfo() {
  StartupState& state = Startup();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.info;
}

namespace TglShimEntry {

void PostVkCreateDevice(bool called, VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo*,
                        const VkAllocationCallbacks*, VkDevice* pDevice, VkResult result) {
  if (!called || result != VK_SUCCESS || pDevice == nullptr) return;
  const VkDevice device = *pDevice;
  TGLStateCache* cache = TGLStateCache::GetCache();
  cache->RegisterDevice(device);
  cache->RegisterContexts();
  TglQueries::OnDeviceCreated(physicalDevice, device);
  // A capture that began before this device would otherwise report its raw tick products as times.
  if (cache->GetConnectionState() == TGLCapturing && cache->HasDcvsControl()) {
    if (TglQueries* queries = TglQueries::GetQueries(device)) queries->SynchronizeClocks();
  }
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);

  // The trace start makes the collector send the counter tokens and then the enable token.
  if (InProcessProfilerEnabled() && SelectAndStartTrace() && cache->IsGpuScopeSupported()) {
    const bool enabled = WaitYielding(kGpuScopeEnableWaitMs, [] { return startCaptureRequested.load(); });
    if (!enabled) {
      __android_log_print(ANDROID_LOG_WARN, kTag,
                          "No GPU-scope enable token from the collector within %u ms; vkCreateDevice returns "
                          "without it.",
                          kGpuScopeEnableWaitMs);
    }
  }

  if (scope != nullptr && scope->GetGroupCounterPairCount() == 0) {
    scope->AddGroupCounterPair(0, 0);
    scope->AddGroupCounterPair(27, 0);
  }
  cache->EnableGpuScope(device);
}

bool PreVkDestroyDevice(VkDevice device, const VkAllocationCallbacks*) {
  ReleaseDeviceSubmitState(device);
  TGLStateCache::GetCache()->UnregisterDevice(device);
  return true;
}

}  // namespace TglShimEntry
