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

// A null slot means the next layer did not resolve the name when the table was built; the kinds that
// can, ask the next get-proc-address again on every call (the table itself never changes).

template <typename Fn>
Fn NextDeviceFunction(VkDevice device, Fn VkLayerDispatchTable::*slot, const char* name) {
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, device);
  if (table == nullptr) return nullptr;
  if (table->*slot != nullptr) return table->*slot;
  if (table->GetDeviceProcAddr == nullptr) return nullptr;
  return reinterpret_cast<Fn>(table->GetDeviceProcAddr(device, name));
}

template <typename Fn>
Fn NextQueueFunction(VkQueue queue, Fn VkLayerDispatchTable::*slot, const char* name) {
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, queue);
  if (table != nullptr && table->*slot != nullptr) return table->*slot;
  const VkDevice device = TglShimEntry::DeviceOfQueue(queue);
  if (device == VK_NULL_HANDLE) return nullptr;
  return NextDeviceFunction(device, slot, name);
}

template <typename Fn>
Fn NextCommandBufferFunction(VkCommandBuffer commandBuffer, Fn VkLayerDispatchTable::*slot) {
  const VkLayerDispatchTable* table = get_dispatch_table(g_trvDeviceTableMap, commandBuffer);
  return table == nullptr ? nullptr : table->*slot;
}

template <typename Fn>
Fn NextInstanceFunction(VkInstance instance, Fn VkLayerInstanceDispatchTable::*slot, const char* name) {
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, instance);
  if (table == nullptr) return nullptr;
  if (table->*slot != nullptr) return table->*slot;
  if (table->GetInstanceProcAddr == nullptr) return nullptr;
  return reinterpret_cast<Fn>(table->GetInstanceProcAddr(instance, name));
}

template <typename Fn>
Fn NextPhysicalDeviceFunction(VkPhysicalDevice physicalDevice, Fn VkLayerInstanceDispatchTable::*slot) {
  const VkLayerInstanceDispatchTable* table = get_dispatch_table(g_trvInstanceTableMap, physicalDevice);
  return table == nullptr ? nullptr : table->*slot;
}
