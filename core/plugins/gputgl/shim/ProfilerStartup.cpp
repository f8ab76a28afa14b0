#include "core/plugins/gputgl/shim/LayerStartup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/plugins/gputgl/shim/DvxOsUtils.h"
#include "core/plugins/gputgl/shim/ProfilerLink.h"
#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "platform/android/log.h"
#include "platform/perfetto/perfetto.h"

std::atomic<bool> g_layerInitialized{false};

namespace {

constexpr const char* kTag = "TRV.VulkanShim";
constexpr int32_t kSelectTimeoutMs = 2000;

// Process-wide flags; the initialisation lock guards the first two, the layer lock the third, and the
// last is set once after both.
bool isPerfettoInit = false;
bool isPRXInit = false;
bool isLayerPartDone = false;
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

using Clock = std::chrono::steady_clock;

// Polls a value another thread writes, giving the processor away between looks. False when the
// deadline passed first.
template <typename Done>
bool WaitYieldingUntil(Clock::time_point deadline, Done done) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

template <typename Done>
bool WaitYielding(uint32_t boundMs, Done done) {
  return WaitYieldingUntil(Clock::now() + std::chrono::milliseconds(boundMs), done);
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

// The line that says why no client can reach this process's stream server now, or empty while it
// listens, serves, or may yet do so.
std::string ServerUnreachable(bool serverStarted) {
  TGLConnection* server = TGLConnection::GetConnection();
  if (!serverStarted || server == nullptr) {
    return "The stream server is not running; the profiler continues without its collector.";
  }
  const TGLConnection::ListenStatus status = server->GetListenStatus();
  char line[256];
  if (status.failedStep != nullptr && strcmp(status.failedStep, "bind") == 0) {
    // It keeps trying, but a socket that holds our address now is not about to let go of it.
    char name[32];
    TGLConnection::BuildServerName(DvxOsUtils::GetProcessID(), name, sizeof(name));
    snprintf(line, sizeof(line), "The stream server cannot bind its address '%s' (%s%s); the profiler continues "
             "without its collector.", name, strerror(status.error),
             status.error == EADDRINUSE ? ": another socket holds it" : "");
    return line;
  }
  if (!status.ended) return std::string();
  if (status.failedStep != nullptr) {
    snprintf(line, sizeof(line), "The stream server's listen thread has ended (%s: %s); the profiler continues "
             "without its collector.", status.failedStep, strerror(status.error));
  } else {
    snprintf(line, sizeof(line), "The stream server's listen thread has ended; the profiler continues without its "
             "collector.");
  }
  return line;
}

enum class ServerWait { kReached, kUnreachable, kTimedOut };

// Waits until `reached` holds, or until no client can reach the server, which is said in one line at
// once rather than after the bound.
template <typename Reached>
ServerWait WaitForServer(bool serverStarted, Clock::time_point deadline, Reached reached) {
  std::string why;
  const bool done = WaitYieldingUntil(deadline, [&] {
    if (reached()) return true;
    why = ServerUnreachable(serverStarted);
    return !why.empty();
  });
  if (!why.empty()) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s", why.c_str());
    return ServerWait::kUnreachable;
  }
  return done ? ServerWait::kReached : ServerWait::kTimedOut;
}

// Both the selection of this process and the start of its trace succeeded.
bool SelectAndStartTrace() {
  const ProfilerLink& profiler = BoundProfiler();
  return profiler.selectAndStartTrace != nullptr &&
         profiler.selectAndStartTrace(DvxOsUtils::GetProcessID(), kSelectTimeoutMs);
}

}  // namespace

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
    // Kept for the record before the layer lock: this lock is never taken inside that one.
    if (!g_layerInitialized.load()) state.info = *info;
  }

  // The layer's part comes first: the collector that tprofiler_Init starts must find our own server.
  bool serverStarted = false;
  {
    TGLLayerLock layerLock;
    if (g_layerInitialized.load()) return 1;
    if (!isLayerPartDone) {
      InstallLayerServices();
      serverStarted = TGLConnection::Create();
      FillDriverJumpTable(*info);
      isLayerPartDone = true;
    } else {
      serverStarted = TGLConnection::GetConnection() != nullptr;  // a retry after a failed tprofiler_Init
    }
  }

  // A layer built without the profiler core runs as one told to start none.
  if (!InProcessProfilerEnabled() || BoundProfiler().startCore == nullptr) {
    g_layerInitialized.store(true);
    return 1;
  }

  // No lock of the layer held: the listen thread takes it to bind, accept and report.
  TGLStateCache* cache = TGLStateCache::GetCache();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCollectorConnectWaitMs);
  bool reachable = true;
  bool startedCore = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!isPRXInit) {
      // The collector tries its first address at once; were our server not listening yet, it would go
      // on to the TCP port, where any local program may answer.
      reachable = WaitForServer(serverStarted, deadline, [cache] {
                    return cache->GetConnectionState() >= TGLListening;
                  }) != ServerWait::kUnreachable;
      if (!BoundProfiler().startCore()) {
        return 0;  // g_layerInitialized stays clear, so the next instance creation tries again
      }
      isPRXInit = true;
      startedCore = true;
    }
    g_layerInitialized.store(true);
  }
  if (!startedCore) return 1;

  if (reachable && WaitForServer(serverStarted, deadline, [cache] {
        return cache->GetConnectionState() >= TGLConnected;
      }) == ServerWait::kTimedOut) {
    __android_log_print(ANDROID_LOG_WARN, kTag,
                        "The profiler's collector did not connect within %u ms; continuing without it.",
                        kCollectorConnectWaitMs);
  }

  if (!isRegisterDone.exchange(true)) {
    BoundProfiler().registerDataSource("gpu.renderstages");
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
