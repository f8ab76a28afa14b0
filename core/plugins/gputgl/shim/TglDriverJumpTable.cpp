/*
 * Asks the driver's single lookup function for each profiling function by numeric id and keeps the
 * answers in one process-wide table. InitPiFunctions fills a table, GetPiJT hands out the shared
 * one, and HasGpuScope tells whether its GPU-scope part is complete. Filling takes no lock, so it
 * has to finish before other threads read the slots.
 */
#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"

namespace {

template <typename Fn>
Fn Fetch(PFN_trvGetProcAddressVLMR get, uint32_t id) {
  // The lookup returns an untyped function pointer, so nothing checks that Fn is the signature
  // belonging to id; the caller must pair them correctly.
  static_assert(sizeof(Fn) == sizeof(PFN_vkVoidFunction));
  return reinterpret_cast<Fn>(get(id));
}

}  // namespace

void TglDriverJumpTable::InitPiFunctions(TglDriverJumpTable* table, const TrvInitInfo* info) {
  if (table == nullptr) return;
  *table = TglDriverJumpTable{};
  // The table is cleared before this test, so a call without an entry point also wipes slots
  // filled earlier.
  if (info == nullptr || info->getProcAddress == nullptr) return;
  PFN_trvGetProcAddressVLMR get = info->getProcAddress;
  // Slot order; the driver may see the ids asked for in this order.
  table->getProcAddress = get;
  table->proc1 = get(kTglDriverProc1);
  table->proc48 = get(kTglDriverProc48);
  table->proc49 = get(kTglDriverProc49);
  table->queueDcvsControl = Fetch<PFN_tglQueueDcvsControl>(get, kTglDriverQueueDcvsControl);
  table->gpuScopeConfigure = Fetch<PFN_tglGpuScopeConfigure>(get, kTglDriverGpuScopeConfigure);
  table->gpuScopeReset = Fetch<PFN_tglGpuScopeReset>(get, kTglDriverGpuScopeReset);
  table->gpuScopeCreateMonitors = Fetch<PFN_tglGpuScopeCreateMonitors>(get, kTglDriverGpuScopeCreateMonitors);
  table->gpuScopeDestroyMonitors =
      Fetch<PFN_tglGpuScopeDestroyMonitors>(get, kTglDriverGpuScopeDestroyMonitors);
  table->gpuScopeBeginCmdMonitor =
      Fetch<PFN_tglGpuScopeBeginCmdMonitor>(get, kTglDriverGpuScopeBeginCmdMonitor);
  table->gpuScopeEndCmdMonitor = Fetch<PFN_tglGpuScopeEndCmdMonitor>(get, kTglDriverGpuScopeEndCmdMonitor);
  table->gpuScopeBeginQueueMonitor =
      Fetch<PFN_tglGpuScopeBeginQueueMonitor>(get, kTglDriverGpuScopeBeginQueueMonitor);
  table->gpuScopeEndQueueMonitor =
      Fetch<PFN_tglGpuScopeEndQueueMonitor>(get, kTglDriverGpuScopeEndQueueMonitor);
  table->gpuScopeGetMonitorData =
      Fetch<PFN_tglGpuScopeGetMonitorData>(get, kTglDriverGpuScopeGetMonitorData);
}

// One missing function makes this false. queueDcvsControl is not counted, so its slot needs a null
// test of its own.
bool TglDriverJumpTable::HasGpuScope() const {
  return gpuScopeConfigure && gpuScopeReset && gpuScopeCreateMonitors && gpuScopeDestroyMonitors &&
         gpuScopeBeginCmdMonitor && gpuScopeEndCmdMonitor && gpuScopeBeginQueueMonitor &&
         gpuScopeEndQueueMonitor && gpuScopeGetMonitorData;
}

TglDriverJumpTable* GetPiJT() {
  // Never destroyed: pool threads may still read it while static destructors run.
  static TglDriverJumpTable* const table = new TglDriverJumpTable{};
  return table;
}
