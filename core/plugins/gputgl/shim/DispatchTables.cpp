/*
 * Builds the instance and device dispatch tables and finds the loader's records in a create info's
 * pNext chain. Both builders allocate a table, fill it from the next layer and then publish it
 * under the handle's dispatch key, so objects sharing that key reach the same table through the
 * global maps.
 */
#include "core/plugins/gputgl/shim/DispatchTables.h"

#include <new>

InstanceTableMap g_trvInstanceTableMap;
DeviceTableMap g_trvDeviceTableMap;

VkLayerInstanceDispatchTable* initInstanceTable(VkInstance instance, PFN_vkGetInstanceProcAddr next,
                                                InstanceTableMap& map) {
  auto* table = new (std::nothrow) VkLayerInstanceDispatchTable;
  if (table == nullptr) return nullptr;
  // Filled before it is published (and outside the map's lock, since it calls the next layer): a
  // published table never changes.
  FillInstanceDispatchTable(table, instance, next);
  map.Publish(get_dispatch_key(instance), table);
  return table;
}

VkLayerDispatchTable* initDeviceTable(VkDevice device, PFN_vkGetDeviceProcAddr next, DeviceTableMap& map) {
  auto* table = new (std::nothrow) VkLayerDispatchTable;
  if (table == nullptr) return nullptr;
  FillDeviceDispatchTable(table, device, next);
  map.Publish(get_dispatch_key(device), table);
  return table;
}

namespace {

// Both chain record forms begin with sType, pNext and function.
template <typename Record>
Record* FindChainRecord(const void* pNext, VkStructureType type, VkLayerFunction function) {
  // The structure type alone is not enough: link info and the loader-data callback arrive in
  // records of the same type, so a type match with another function continues the walk.
  for (auto* s = static_cast<const VkBaseInStructure*>(pNext); s != nullptr; s = s->pNext) {
    if (s->sType != type) continue;
    // Constness is dropped because the creation hooks advance the link inside the record found
    // here.
    auto* record = reinterpret_cast<Record*>(const_cast<VkBaseInStructure*>(s));
    if (record->function == function) return record;
  }
  return nullptr;
}

}  // namespace

VkLayerInstanceCreateInfo* get_chain_info(const VkInstanceCreateInfo* pCreateInfo, VkLayerFunction function) {
  if (pCreateInfo == nullptr) return nullptr;
  return FindChainRecord<VkLayerInstanceCreateInfo>(pCreateInfo->pNext,
                                                    VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO, function);
}

VkLayerDeviceCreateInfo* get_chain_info(const VkDeviceCreateInfo* pCreateInfo, VkLayerFunction function) {
  if (pCreateInfo == nullptr) return nullptr;
  return FindChainRecord<VkLayerDeviceCreateInfo>(pCreateInfo->pNext,
                                                  VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO, function);
}
