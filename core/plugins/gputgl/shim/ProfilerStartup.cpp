#include "core/plugins/gputgl/shim/ProfilerStartup.h"

#include <mutex>

#include "core/plugins/gputgl/shim/QueueSubmitHooks.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglQueries.h"

std::atomic<bool> g_layerInitialized{false};

namespace {

// Never destroyed: start-up may race with process exit on another thread.
struct StartupState {
  std::mutex mutex;  // two first instance creations on different threads initialise once
  TrvInitInfo info{};
};

StartupState& Startup() {
  static StartupState* state = new StartupState;
  return *state;
}

}  // namespace

extern "C" int InitializeProfiler(const TrvInitInfo* info) {
  if (info == nullptr) return 0;
  StartupState& state = Startup();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (g_layerInitialized.load()) return 1;
  state.info = *info;
  TGLLayerLock layerLock;  // the stream server is created under the layer lock
  InstallLayerServices();
  TGLConnection::Create();
  g_layerInitialized.store(true);
  return 1;
}

TrvInitInfo GetProfilerInitInfo() {
  StartupState& state = Startup();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.info;
}

namespace {

// The driver's profiling functions decide the submit path (queue clock control) and whether there is a
// GPU scope; the first device's submissions are the first to need them. Filled once.
void FillDriverJumpTableOnce() {
  static std::atomic<bool> filled{false};
  const TrvInitInfo info = GetProfilerInitInfo();  // its lock is taken before the layer lock, never inside
  TGLLayerLock layerLock;
  if (filled.exchange(true)) return;
  TglDriverJumpTable::InitPiFunctions(GetPiJT(), &info);
  TGLStateCache::GetCache()->SetGpuScopeSupported(TGLGpuScope::IsGpuScopeSupported());
  TGLStateCache::GetCache()->SetDcvsControl(GetPiJT()->queueDcvsControl != nullptr);
}

}  // namespace

namespace TglShimEntry {

void PostVkCreateDevice(bool called, VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo*,
                        const VkAllocationCallbacks*, VkDevice* pDevice, VkResult result) {
  if (!called || result != VK_SUCCESS || pDevice == nullptr) return;
  FillDriverJumpTableOnce();
  TGLStateCache::GetCache()->RegisterDevice(*pDevice);
  TGLStateCache::GetCache()->RegisterContexts();
  TglQueries::OnDeviceCreated(physicalDevice, *pDevice);
  // A capture that began before this device would otherwise report its raw tick products as times.
  TGLStateCache* cache = TGLStateCache::GetCache();
  if (cache->GetConnectionState() == TGLCapturing && cache->HasDcvsControl()) {
    if (TglQueries* queries = TglQueries::GetQueries(*pDevice)) queries->SynchronizeClocks();
  }
}

bool PreVkDestroyDevice(VkDevice device, const VkAllocationCallbacks*) {
  ReleaseDeviceSubmitState(device);
  TGLStateCache::GetCache()->UnregisterDevice(device);
  return true;
}

}  // namespace TglShimEntry
