// The per-instance and per-device dispatch tables, keyed by the loader's dispatch pointer, and the
// loader's chain records in the create infos.
#pragma once

#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include "core/plugins/gputgl/shim/generated/VkLayerDispatchTables.h"

// The first pointer-sized word of a dispatchable handle: the loader's dispatch pointer, shared by an
// instance and its physical devices, and by a device, its queues and its command buffers.
inline void* get_dispatch_key(const void* handle) {
  void* key = nullptr;
  if (handle != nullptr) memcpy(&key, handle, sizeof(key));
  return key;
}

// Dispatch key -> table. Tables are never freed: a wrapper on another thread may still be reading one
// that a new instance or device with a reused key has just replaced. Built by constant initialisation
// and never destroyed, so it is usable from the first constructor to the last destructor.
template <typename Table>
class DispatchTableMap {
 public:
  constexpr DispatchTableMap() = default;
  DispatchTableMap(const DispatchTableMap&) = delete;
  DispatchTableMap& operator=(const DispatchTableMap&) = delete;

  Table* Find(void* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tables_ == nullptr) return nullptr;
    auto it = tables_->find(key);
    return it == tables_->end() ? nullptr : it->second;
  }

  // Publishes `table` under `key`; a table the key had before stays allocated but is no longer found.
  void Publish(void* key, Table* table) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tables_ == nullptr) {
      tables_ = new std::unordered_map<void*, Table*>;
      retired_ = new std::vector<Table*>;
    }
    Table*& slot = (*tables_)[key];
    if (slot != nullptr) retired_->push_back(slot);
    slot = table;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<void*, Table*>* tables_ = nullptr;
  std::vector<Table*>* retired_ = nullptr;  // kept reachable: replaced tables may still be in use
};

using InstanceTableMap = DispatchTableMap<VkLayerInstanceDispatchTable>;
using DeviceTableMap = DispatchTableMap<VkLayerDispatchTable>;
static_assert(std::is_trivially_destructible_v<InstanceTableMap>, "no destructor may run at exit");

extern InstanceTableMap g_trvInstanceTableMap;
extern DeviceTableMap g_trvDeviceTableMap;

// Builds a fresh table for the instance's (device's) key from the next layer and publishes it in place
// of any earlier one: the loader reuses dispatch keys after destruction. Null only when out of memory.
VkLayerInstanceDispatchTable* initInstanceTable(VkInstance instance, PFN_vkGetInstanceProcAddr next,
                                                InstanceTableMap& map);
VkLayerDispatchTable* initDeviceTable(VkDevice device, PFN_vkGetDeviceProcAddr next, DeviceTableMap& map);

// The table of the handle's dispatch key, or null when it has none.
template <typename Table>
Table* get_dispatch_table(const DispatchTableMap<Table>& map, const void* handle) {
  return handle == nullptr ? nullptr : map.Find(get_dispatch_key(handle));
}

// The first loader chain record (instance form: structure type 47, device form: 48) in the create
// info's pNext chain whose function is `function`, or null.
VkLayerInstanceCreateInfo* get_chain_info(const VkInstanceCreateInfo* pCreateInfo, VkLayerFunction function);
VkLayerDeviceCreateInfo* get_chain_info(const VkDeviceCreateInfo* pCreateInfo, VkLayerFunction function);
