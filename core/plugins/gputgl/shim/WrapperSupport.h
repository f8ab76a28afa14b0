// What every generated wrapper uses: the call index, the time-of-day clock and the search for the next
// layer's function by the kind of the wrapper's first argument.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "core/plugins/gputgl/shim/QueueDevices.h"

// Process-wide source of call indices; wraps from 4,294,967,295 to 0.
extern std::atomic<uint32_t> g_apiCallCount;

inline uint32_t TakeCallIndex() { return g_apiCallCount.fetch_add(1, std::memory_order_seq_cst); }

// Microseconds since the epoch from gettimeofday.
uint64_t TimeOfDayMicros();

// The next layer's function in the slot of the handle's table, or null. A null slot means the next
// layer did not resolve the name when the table was built.
template <typename Table, typename Handle, typename Fn>
Fn SlotOf(const DispatchTableMap<Table>& map, Handle handle, Fn Table::*slot) {
  const Table* table = get_dispatch_table(map, handle);
  return table == nullptr ? nullptr : table->*slot;
}

// The same, but a null slot is asked for by name through the table's get-proc-address slot, again on
// every call (a published table never changes).
template <typename Table, typename Handle, typename Fn, typename Lookup>
Fn SlotOrLookup(const DispatchTableMap<Table>& map, Handle handle, Fn Table::*slot, Lookup Table::*lookup,
                const char* name) {
  const Table* table = get_dispatch_table(map, handle);
  if (table == nullptr) return nullptr;
  if (table->*slot != nullptr || table->*lookup == nullptr) return table->*slot;
  return reinterpret_cast<Fn>((table->*lookup)(handle, name));
}

template <typename Fn>
Fn NextDeviceFunction(VkDevice device, Fn VkLayerDispatchTable::*slot, const char* name) {
  return SlotOrLookup(g_trvDeviceTableMap, device, slot, &VkLayerDispatchTable::GetDeviceProcAddr, name);
}

// A queue shares its device's table; a function missing there is asked for through that device.
template <typename Fn>
Fn NextQueueFunction(VkQueue queue, Fn VkLayerDispatchTable::*slot, const char* name) {
  const Fn found = SlotOf(g_trvDeviceTableMap, queue, slot);
  if (found != nullptr) return found;
  const VkDevice device = TglShimEntry::DeviceOfQueue(queue);
  return device == VK_NULL_HANDLE ? nullptr : NextDeviceFunction(device, slot, name);
}

template <typename Fn>
Fn NextCommandBufferFunction(VkCommandBuffer commandBuffer, Fn VkLayerDispatchTable::*slot) {
  return SlotOf(g_trvDeviceTableMap, commandBuffer, slot);
}

template <typename Fn>
Fn NextInstanceFunction(VkInstance instance, Fn VkLayerInstanceDispatchTable::*slot, const char* name) {
  return SlotOrLookup(g_trvInstanceTableMap, instance, slot, &VkLayerInstanceDispatchTable::GetInstanceProcAddr, name);
}

template <typename Fn>
Fn NextPhysicalDeviceFunction(VkPhysicalDevice physicalDevice, Fn VkLayerInstanceDispatchTable::*slot) {
  return SlotOf(g_trvInstanceTableMap, physicalDevice, slot);
}
