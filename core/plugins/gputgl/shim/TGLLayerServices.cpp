/*
 * Adapts the devices' queues, queries and monitor sets, and the stream connection, to the plain
 * functions that the state cache and the monitor sets call. Control runs both ways: the state
 * cache calls down into a device's objects, while the monitor sets call out to send tokens and
 * read the requested mode. Nothing is stored here; each call looks its target up afresh and does
 * nothing, or reports false, when it is absent.
 */
#include "core/plugins/gputgl/shim/TGLLayerServices.h"

#include <vector>

#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "core/plugins/gputgl/shim/TglQueries.h"
#include "core/plugins/gputgl/shim/TglQueueLocks.h"

namespace {

void QueueClockControl(VkDevice device, uint32_t state) {
  const TglDriverJumpTable* table = GetPiJT();
  if (table == nullptr || table->queueDcvsControl == nullptr) return;
  VkQueue queue = TGLStateCache::GetDeviceQueue(device);
  if (queue == VK_NULL_HANDLE) return;
  // The application may be submitting on this queue from its own threads meanwhile.
  std::lock_guard<std::mutex> deviceLock(TglShimEntry::DeviceQueuesLock(device));
  // Taken after the device's lock; both stay held across the driver call and are released in
  // reverse order.
  std::lock_guard<std::mutex> queueLock(TglShimEntry::QueueLock(queue));
  table->queueDcvsControl(queue, state);
}

void SynchronizeClocks(VkDevice device) {
  if (TglQueries* queries = TglQueries::GetQueries(device)) queries->SynchronizeClocks();
}

// The lookup makes a missing set, so even a disable can create one, in the off state. A disable
// ignores the mode.
void ApplyGpuScope(VkDevice device, bool enable, uint32_t mode) {
  TGLGpuScope* scope = TGLGpuScope::GetGpuScope(device);
  if (scope == nullptr) return;
  if (enable) {
    scope->EnableGpuScopeApi(mode);
  } else {
    scope->DisableGpuScopeApi();
  }
}

// Reaches only the sets that exist now: one made later does not receive earlier pairs from here.
void SetGpuScopeCounter(bool add, uint32_t group, uint32_t countable) {
  std::vector<TGLGpuScope*> scopes;
  TGLGpuScope::GetAllGpuScopes(&scopes);
  for (TGLGpuScope* scope : scopes) {
    if (add) {
      scope->AddGroupCounterPair(group, countable);
    } else {
      scope->RemoveGroupCounterPair(group, countable);
    }
  }
}

bool SendGpuScopeToken(const TSTREAMHeader* header, const void* part1, uint32_t size1, const void* part2,
                       uint32_t size2) {
  TGLConnection* connection = TGLConnection::GetConnection();
  return connection != nullptr && connection->SendToken(header, part1, size1, part2, size2);
}

uint32_t GpuScopeMode() { return TGLStateCache::GetCache()->GetGpuScopeMode(); }

}  // namespace

TGLStateCache::DeviceOps TGLLayerDeviceOps() {
  TGLStateCache::DeviceOps ops;
  ops.queueClockControl = QueueClockControl;
  ops.synchronizeClocks = SynchronizeClocks;
  ops.applyGpuScope = ApplyGpuScope;
  ops.setGpuScopeCounter = SetGpuScopeCounter;
  return ops;
}

void InstallLayerServices() {
  TGLStateCache::GetCache()->SetDeviceOps(TGLLayerDeviceOps());
  TGLGpuScopeEnvironment environment{};
  environment.sendToken = SendGpuScopeToken;
  environment.gpuScopeMode = GpuScopeMode;
  TGLGpuScope::SetEnvironment(environment);
}
