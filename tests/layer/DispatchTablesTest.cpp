// The dispatch tables against a recording next layer: which names are asked for, in which order, what
// lands in each slot, and what happens when the loader reuses a dispatch key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/plugins/gputgl/shim/DispatchTables.h"
#include "tests/layer/ExpectedNames.h"
#include "tests/layer/FakeNextLayer.h"

namespace {

// Views a table as an array of function pointers, so that slots can be checked by position. This
// holds only while the table consists of nothing but function pointers; a member of another size
// would shift the slots after it.
template <typename Table>
const PFN_vkVoidFunction* Slots(const Table* table) {
  return reinterpret_cast<const PFN_vkVoidFunction*>(table);
}

// Walks the expected slots in table order and collects the names that should have been asked for,
// then compares that list with what the fake recorded.
TEST(DispatchTables, InstanceTableLooksUpEverySlotByNameInOrder) {
  FakeNextLayer next;
  FakeDispatchable instance{&next};
  const VkLayerInstanceDispatchTable* table =
      initInstanceTable(instance.As<VkInstance>(), &FakeNextLayer::GetInstanceProcAddr, g_trvInstanceTableMap);
  ASSERT_NE(table, nullptr);

  std::vector<std::string> expectedLookups;
  for (size_t i = 0; i < kExpectedInstanceSlots.size(); ++i) {
    const ExpectedSlot& slot = kExpectedInstanceSlots[i];
    SCOPED_TRACE(slot.name);
    switch (slot.fill) {
      case kLookedUp:
        expectedLookups.push_back(slot.name);
        EXPECT_EQ(Slots(table)[i], next.AddressOf(slot.name));
        break;
      // These slots must be empty without a lookup, so the name is not added to the expected list.
      case kNull:
        EXPECT_EQ(Slots(table)[i], nullptr);
        break;
      // Holds the lookup function the table was built with. It is stored directly, so it does not
      // count as a lookup either.
      case kNextLookup:
        EXPECT_EQ(Slots(table)[i], reinterpret_cast<PFN_vkVoidFunction>(&FakeNextLayer::GetInstanceProcAddr));
        break;
    }
  }
  // Comparing whole vectors catches a wrong order and an extra or repeated lookup, not just a
  // missing name.
  EXPECT_EQ(next.asked, expectedLookups);
  EXPECT_EQ(get_dispatch_table(g_trvInstanceTableMap, instance.As<VkInstance>()), table);
}

TEST(DispatchTables, DeviceTableLooksUpSlotsOneTo169ByNameInOrder) {
  FakeNextLayer next;
  FakeDispatchable device{&next};
  const VkLayerDispatchTable* table =
      initDeviceTable(device.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  ASSERT_NE(table, nullptr);

  EXPECT_EQ(Slots(table)[0], reinterpret_cast<PFN_vkVoidFunction>(&FakeNextLayer::GetDeviceProcAddr));
  // Must hold before the loop, which indexes the recorded names by the length of the expected
  // list.
  ASSERT_EQ(next.asked.size(), kExpectedDeviceLookups.size());
  for (size_t i = 0; i < kExpectedDeviceLookups.size(); ++i) {
    EXPECT_EQ(next.asked[i], kExpectedDeviceLookups[i]);
    // Slot 0 is the lookup function itself, so lookup i lands in slot i + 1: the first name asked
    // for fills slot 1.
    EXPECT_EQ(Slots(table)[i + 1], next.AddressOf(kExpectedDeviceLookups[i])) << kExpectedDeviceLookups[i];
  }
}

TEST(DispatchTables, SlotsTheNextLayerLacksStayNull) {
  FakeNextLayer next;
  next.missing = {"vkCmdDrawIndirectCountAMD", "vkGetMemoryFdKHX"};
  FakeDispatchable device{&next};
  const VkLayerDispatchTable* table =
      initDeviceTable(device.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  EXPECT_EQ(table->CmdDrawIndirectCountAMD, nullptr);
  EXPECT_EQ(table->GetMemoryFdKHX, nullptr);
  // The neighbour of a missing function is still filled, so a failed lookup neither stops the
  // filling nor shifts later slots.
  EXPECT_NE(table->CmdDrawIndexedIndirectCountAMD, nullptr);
}

// The loader hands a new device the dispatch pointer of a destroyed one: the new device must not run
// on the old device's functions.
TEST(DispatchTables, ReusedDispatchKeyGetsAFreshTable) {
  FakeNextLayer first;
  FakeDispatchable device{&first};
  const VkLayerDispatchTable* old =
      initDeviceTable(device.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);
  // Constructing the second layer makes it the current one, so the next table is filled from it
  // although the lookup function passed in is the same.
  FakeNextLayer second;
  FakeDispatchable reused{&first};  // same key, another object
  second.missing = {"vkQueueSubmit"};
  const VkLayerDispatchTable* fresh =
      initDeviceTable(reused.As<VkDevice>(), &FakeNextLayer::GetDeviceProcAddr, g_trvDeviceTableMap);

  ASSERT_NE(fresh, old);
  // Asks with the old object on purpose: the map goes by the dispatch pointer, not by the handle,
  // so both objects now lead to the new table.
  EXPECT_EQ(get_dispatch_table(g_trvDeviceTableMap, device.As<VkDevice>()), fresh);
  // The first layer had this function and the second lacks it. A null slot shows that nothing was
  // carried over from the old table.
  EXPECT_EQ(fresh->QueueSubmit, nullptr);
  // The fake's addresses point into name strings that each layer owns, so the same name has a
  // different address in the two layers.
  EXPECT_EQ(fresh->DestroyDevice, reinterpret_cast<PFN_vkDestroyDevice>(second.AddressOf("vkDestroyDevice")));
  // The replaced table stays intact for a thread that may still hold it.
  EXPECT_EQ(old->DestroyDevice, reinterpret_cast<PFN_vkDestroyDevice>(first.AddressOf("vkDestroyDevice")));
}

TEST(DispatchTables, HandlesWithoutTableAndNullHandlesFindNothing) {
  FakeNextLayer next;
  FakeDispatchable stranger{&next};
  EXPECT_EQ(get_dispatch_table(g_trvDeviceTableMap, stranger.As<VkDevice>()), nullptr);
  // A null handle has no first word to read a key from, so it has to be caught before the key is
  // taken.
  EXPECT_EQ(get_dispatch_table(g_trvInstanceTableMap, static_cast<const void*>(nullptr)), nullptr);
}

// The chain runs from the create info over the instance record and the callback record to the link
// record. A search has to match both the structure type and the function to reach the right one.
TEST(DispatchTables, ChainInfoFindsTheRecordOfTheAskedFunction) {
  VkLayerDeviceLink link{};
  VkLayerDeviceCreateInfo linkRecord{};
  linkRecord.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  linkRecord.function = VK_LAYER_LINK_INFO;
  linkRecord.u.pLayerInfo = &link;
  VkLayerDeviceCreateInfo callbackRecord{};
  callbackRecord.sType = VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO;
  callbackRecord.pNext = &linkRecord;
  callbackRecord.function = VK_LOADER_DATA_CALLBACK;
  // An instance-form record with the same function must be skipped by the device form.
  VkLayerInstanceCreateInfo instanceRecord{};
  instanceRecord.sType = VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO;
  instanceRecord.pNext = &callbackRecord;
  instanceRecord.function = VK_LAYER_LINK_INFO;
  VkDeviceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &instanceRecord;

  // Passes over two records: the first has the right function but the instance type, the second
  // has the right type but another function.
  EXPECT_EQ(get_chain_info(&info, VK_LAYER_LINK_INFO), &linkRecord);
  EXPECT_EQ(get_chain_info(&info, VK_LOADER_DATA_CALLBACK), &callbackRecord);
  // No record carries this function, so the search runs off the end of the chain and yields null.
  EXPECT_EQ(get_chain_info(&info, VK_LOADER_FEATURES), nullptr);
  VkInstanceCreateInfo bare{};
  bare.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  EXPECT_EQ(get_chain_info(&bare, VK_LAYER_LINK_INFO), nullptr);
}

}  // namespace
