// The emulator's face to the Vulkan loader: its two get-proc-address exports, instance and device
// creation with the loader's link records, and the commands it watches on the way down.
#include <cstring>
#include <type_traits>
#include <vector>

#include <vulkan/vk_layer.h>

#include "core/plugins/gputgl/shim/TglDriverJumpTable.h"
#include "testing/driver_emulator/ChunkDump.h"
#include "testing/driver_emulator/DriverFunctions.h"
#include "testing/driver_emulator/EmulatorLog.h"
#include "testing/driver_emulator/EmulatorState.h"
#include "testing/driver_emulator/Recorder.h"

// The loader finds these functions by name, so they need C linkage and must stay visible even when
// the library is built with hidden symbols.
#define LUMAGRID_EMULATOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace lumagrid::emulator {

// The layer calls what this returns through the jump table's own type.
static_assert(std::is_same_v<decltype(&GetProcAddressVLMR), PFN_trvGetProcAddressVLMR>);

namespace {

constexpr const char* kCalibratedTimestamps = VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME;
constexpr const char* kProperties2 = VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME;

// The loader may chain several structures of the same type that differ only in their function
// field, so a match on the type alone does not end the search. The const is cast away because the
// create functions advance the link record in place.
template <typename Info, VkStructureType kType>
Info* FindLinkInfo(const void* pNext, VkLayerFunction function) {
  for (auto* p = static_cast<const VkBaseInStructure*>(pNext); p; p = p->pNext) {
    if (p->sType == kType) {
      auto* info = reinterpret_cast<Info*>(const_cast<VkBaseInStructure*>(p));
      if (info->function == function) return info;
    }
  }
  return nullptr;
}

// Takes any dispatchable handle that shares its dispatch key with the instance. CreateDevice
// relies on this to get from a physical device to the instance data.
InstanceData* InstanceOf(const void* dispatchable) {
  std::lock_guard<std::mutex> lock(StateLock());
  auto& byKey = GetState().instancesByKey;
  auto it = byKey.find(DispatchKey(dispatchable));
  return it == byKey.end() ? nullptr : it->second;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* pCreateInfo,
                                              const VkAllocationCallbacks* pAllocator, VkInstance* pInstance) {
  auto* link = FindLinkInfo<VkLayerInstanceCreateInfo, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO>(
      pCreateInfo->pNext, VK_LAYER_LINK_INFO);
  // Without the link record there is no way to call down the chain, so creation fails before
  // anything has been changed.
  if (!link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  // Moves the record on so that the next layer finds its own entry. This must follow the read of
  // next above and come before create, or the layer below would read the wrong entry.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;
  // Calibrating the device's clock needs physical-device properties 2, core from Vulkan 1.1 on.
  VkInstanceCreateInfo info = *pCreateInfo;
  // A private copy, as the caller's array is const. It has to live until create returns, because
  // info may point into it.
  std::vector<const char*> extensions(pCreateInfo->ppEnabledExtensionNames,
                                      pCreateInfo->ppEnabledExtensionNames + pCreateInfo->enabledExtensionCount);
  // Without application info the version counts as 1.0. An apiVersion of 0 also compares below
  // 1.1, so both cases get the extension unless the caller already lists it.
  uint32_t api = pCreateInfo->pApplicationInfo ? pCreateInfo->pApplicationInfo->apiVersion : VK_API_VERSION_1_0;
  bool hasProperties2 = false;
  for (const char* e : extensions) hasProperties2 |= std::strcmp(e, kProperties2) == 0;
  if (api < VK_API_VERSION_1_1 && !hasProperties2) {
    extensions.push_back(kProperties2);
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
  }
  VkResult result = create(&info, pAllocator, pInstance);
  // Nothing has been allocated or registered yet, so a failure needs no cleanup.
  if (result != VK_SUCCESS) return result;

  // The raw pointer is shared by the two maps below; DestroyInstance removes it from both and
  // deletes it.
  auto* data = new InstanceData;
  data->instance = *pInstance;
  data->next = next;
// Builds member, type and string from one name: CreateDevice fills data->CreateDevice from
// "vkCreateDevice". A function the chain lacks is left null, which is why CanCalibrate tests its
// two before use.
#define LUMAGRID_EMULATOR_FETCH(name) data->name = reinterpret_cast<PFN_vk##name>(next(*pInstance, "vk" #name));
  LUMAGRID_EMULATOR_FETCH(DestroyInstance)
  LUMAGRID_EMULATOR_FETCH(CreateDevice)
  LUMAGRID_EMULATOR_FETCH(GetPhysicalDeviceProperties)
  LUMAGRID_EMULATOR_FETCH(GetPhysicalDeviceQueueFamilyProperties)
  LUMAGRID_EMULATOR_FETCH(EnumerateDeviceExtensionProperties)
  LUMAGRID_EMULATOR_FETCH(GetPhysicalDeviceCalibrateableTimeDomainsEXT)
#undef LUMAGRID_EMULATOR_FETCH
  std::lock_guard<std::mutex> lock(StateLock());
  // Registered only after every pointer is filled in, so a lookup from another thread cannot meet
  // a half-built entry. The lock is not held during the calls down the chain.
  GetState().instances[*pInstance] = data;
  GetState().instancesByKey[DispatchKey(*pInstance)] = data;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* pAllocator) {
  InstanceData* data = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateLock());
    auto& state = GetState();
    auto it = state.instances.find(instance);
    // An unknown or null instance is ignored, and nothing is passed down for it.
    if (it == state.instances.end()) return;
    data = it->second;
    state.instances.erase(it);
    // The key is read from the handle itself, so this has to happen before the instance is
    // destroyed below.
    state.instancesByKey.erase(DispatchKey(instance));
  }
  // Called after the lock is released. The data is out of both maps by now, but is still needed
  // for this one pointer and so is deleted afterwards.
  data->DestroyInstance(instance, pAllocator);
  delete data;
  // These counts cover the whole process, so with several instances each destruction logs the
  // running total.
  EmuLog(kLogInfo, "%u GPU-scope chunks handed out so far", ChunkCount());
  if (uint32_t n = FailedDumpCount()) EmuLog(kLogWarn, "%u of them could not be dumped", n);
  if (uint32_t n = ViolationCount()) EmuLog(kLogError, "%u contract violations in this process", n);
}

bool HasExtension(const VkDeviceCreateInfo* info, const char* name) {
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
    if (std::strcmp(info->ppEnabledExtensionNames[i], name) == 0) return true;
  }
  return false;
}

// Whether the device can sample its timestamp clock against the CPU's monotonic clock.
bool CanCalibrate(InstanceData& instance, VkPhysicalDevice physicalDevice) {
  // Either pointer may be null when the chain below does not offer the function. The device then
  // counts as one that cannot be calibrated.
  if (!instance.EnumerateDeviceExtensionProperties || !instance.GetPhysicalDeviceCalibrateableTimeDomainsEXT) {
    return false;
  }
  uint32_t count = 0;
  instance.EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  instance.EnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, extensions.data());
  bool found = false;
  // Loops to count, which the second call may have lowered, and not to the size of the vector.
  for (uint32_t i = 0; i < count; ++i) found |= std::strcmp(extensions[i].extensionName, kCalibratedTimestamps) == 0;
  if (!found) return false;
  uint32_t domains = 0;
  instance.GetPhysicalDeviceCalibrateableTimeDomainsEXT(physicalDevice, &domains, nullptr);
  std::vector<VkTimeDomainEXT> list(domains);
  instance.GetPhysicalDeviceCalibrateableTimeDomainsEXT(physicalDevice, &domains, list.data());
  bool device = false, monotonic = false;
  for (uint32_t i = 0; i < domains; ++i) {
    device |= list[i] == VK_TIME_DOMAIN_DEVICE_EXT;
    monotonic |= list[i] == VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
  }
  // Both domains are needed: one sample must pair a device timestamp with a monotonic CPU time.
  return device && monotonic;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* pCreateInfo,
                                            const VkAllocationCallbacks* pAllocator, VkDevice* pDevice) {
  // Takes and releases the state lock inside, so it must not be called with that lock held.
  InstanceData* instance = InstanceOf(physicalDevice);
  auto* link = FindLinkInfo<VkLayerDeviceCreateInfo, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO>(
      pCreateInfo->pNext, VK_LAYER_LINK_INFO);
  if (!instance || !link || !link->u.pLayerInfo) return VK_ERROR_INITIALIZATION_FAILED;
  // The same structure type as the link record, picked out by its function value. It is optional:
  // without it setLoaderData stays null and device creation goes on.
  auto* loaderData = FindLinkInfo<VkLayerDeviceCreateInfo, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO>(
      pCreateInfo->pNext, VK_LOADER_DATA_CALLBACK);
  PFN_vkGetInstanceProcAddr nextGipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
  PFN_vkGetDeviceProcAddr nextGdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
  auto create = reinterpret_cast<PFN_vkCreateDevice>(nextGipa(instance->instance, "vkCreateDevice"));
  if (!create) return VK_ERROR_INITIALIZATION_FAILED;
  // As in CreateInstance, the record moves on after both pointers are read and before create, so
  // that the next layer finds its own entry.
  link->u.pLayerInfo = link->u.pLayerInfo->pNext;

  // The emulator times work on the device's own clock; it needs that clock against the CPU's.
  bool calibrate = CanCalibrate(*instance, physicalDevice);
  VkDeviceCreateInfo info = *pCreateInfo;
  std::vector<const char*> extensions(pCreateInfo->ppEnabledExtensionNames,
                                      pCreateInfo->ppEnabledExtensionNames + pCreateInfo->enabledExtensionCount);
  // Added only when the device supports it and the caller has not listed it, as asking for an
  // unsupported extension would make device creation fail.
  if (calibrate && !HasExtension(pCreateInfo, kCalibratedTimestamps)) {
    extensions.push_back(kCalibratedTimestamps);
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
  }
  VkResult result = create(physicalDevice, &info, pAllocator, pDevice);
  if (result != VK_SUCCESS) return result;

  // Held by a unique_ptr until it is registered, so it is freed if something below throws.
  auto data = std::make_unique<DeviceData>();
  data->device = *pDevice;
  data->physicalDevice = physicalDevice;
  data->instance = instance;
  // Kept apart from the fetched list because DriverEmulatorGetDeviceProcAddr uses it to pass
  // lookups down the chain.
  data->vk.GetDeviceProcAddr = nextGdpa;
  data->setLoaderData = loaderData ? loaderData->u.pfnSetDeviceLoaderData : nullptr;
#define LUMAGRID_EMULATOR_FETCH(name) \
  data->vk.name = reinterpret_cast<PFN_vk##name>(nextGdpa(*pDevice, "vk" #name));
  LUMAGRID_EMULATOR_DEVICE_FUNCTIONS(LUMAGRID_EMULATOR_FETCH)
#undef LUMAGRID_EMULATOR_FETCH
  data->calibrated = calibrate && data->vk.GetCalibratedTimestampsEXT;
  // Reached when the device lacks the extension or a time domain, or when the function could not
  // be fetched. Creation still succeeds.
  if (!data->calibrated) {
    EmuLog(kLogWarn, "the device cannot calibrate its timestamps; device time is taken as the monotonic clock");
  }
  VkPhysicalDeviceProperties props{};
  instance->GetPhysicalDeviceProperties(physicalDevice, &props);
  // The period is in nanoseconds per tick. A value of 0 would turn every time into 0, so 1.0 is
  // used instead: 500 ticks then count as 500 ns.
  data->timestampPeriod = props.limits.timestampPeriod > 0 ? props.limits.timestampPeriod : 1.0;
  uint32_t families = 0;
  instance->GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &families, nullptr);
  std::vector<VkQueueFamilyProperties> familyProps(families);
  instance->GetPhysicalDeviceQueueFamilyProperties(physicalDevice, &families, familyProps.data());
  // Pushed in the order Vulkan reports the families, so the index in this list is the queue family
  // index.
  for (auto& f : familyProps) data->familyTimestampBits.push_back(f.timestampValidBits);

  std::lock_guard<std::mutex> lock(StateLock());
  // The map takes over ownership from the unique_ptr. Done last, so that lookups only find a
  // device whose functions and clock values are set.
  GetState().devices[*pDevice] = data.release();
  return VK_SUCCESS;
}

}  // namespace

// Gives the emulator's own function for a command it watches, or null for one it leaves alone;
// both lookups below rely on that null.
PFN_vkVoidFunction DeviceCommand(const char* name);

}  // namespace lumagrid::emulator

using namespace lumagrid::emulator;

// Declared ahead because the instance lookup below hands out its address.
LUMAGRID_EMULATOR_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
DriverEmulatorGetDeviceProcAddr(VkDevice device, const char* pName);

LUMAGRID_EMULATOR_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
DriverEmulatorGetInstanceProcAddr(VkInstance instance, const char* pName) {
  if (!pName) return nullptr;
  // The names from here down to vkGetDeviceProcAddr are answered without looking at the instance,
  // so they work with a null or unknown one.
  if (std::strcmp(pName, "vkGetInstanceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(DriverEmulatorGetInstanceProcAddr);
  }
  if (std::strcmp(pName, "vkCreateInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(CreateInstance);
  // The profiling entry point is answered here and never passed down, so no driver below needs to
  // know the name.
  if (std::strcmp(pName, kTrvGetProcAddressName) == 0) {
    EmuLog(kLogDebug, "%s looked up", kTrvGetProcAddressName);
    return reinterpret_cast<PFN_vkVoidFunction>(GetProcAddressVLMR);
  }
  // Layers above commonly ask for these with a null instance while they build their device chain.
  if (std::strcmp(pName, "vkDestroyInstance") == 0) return reinterpret_cast<PFN_vkVoidFunction>(DestroyInstance);
  if (std::strcmp(pName, "vkCreateDevice") == 0) return reinterpret_cast<PFN_vkVoidFunction>(CreateDevice);
  if (std::strcmp(pName, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(DriverEmulatorGetDeviceProcAddr);
  }
  // Every other name has to be looked up through the next layer, which takes a known instance.
  if (!instance) return nullptr;
  InstanceData* data = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateLock());
    auto it = GetState().instances.find(instance);
    if (it != GetState().instances.end()) data = it->second;
  }
  // The lock is already released, so the call down the chain cannot block on it.
  if (!data) return nullptr;
  PFN_vkVoidFunction next = data->next(instance, pName);
  // Tested before DeviceCommand: a command the chain below does not have stays null even if the
  // emulator has a function for it. Otherwise the caller would see support that is not there.
  if (!next) return nullptr;
  if (PFN_vkVoidFunction own = DeviceCommand(pName)) return own;
  return next;
}

LUMAGRID_EMULATOR_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
DriverEmulatorGetDeviceProcAddr(VkDevice device, const char* pName) {
  if (!pName || !device) return nullptr;
  if (std::strcmp(pName, "vkGetDeviceProcAddr") == 0) {
    return reinterpret_cast<PFN_vkVoidFunction>(DriverEmulatorGetDeviceProcAddr);
  }
  // Only the function pointer is copied out under the lock, so the device's data is not touched
  // once the lock is released.
  PFN_vkGetDeviceProcAddr next = nullptr;
  {
    std::lock_guard<std::mutex> lock(StateLock());
    auto it = GetState().devices.find(device);
    if (it != GetState().devices.end()) next = it->second->vk.GetDeviceProcAddr;
  }
  // A device that was not created through this layer, or is no longer registered, gets null for
  // every name except vkGetDeviceProcAddr.
  if (!next) return nullptr;
  PFN_vkVoidFunction down = next(device, pName);
  // The same order as in the instance lookup: the chain below must offer the command before the
  // emulator's own function is returned for it.
  if (!down) return nullptr;
  if (PFN_vkVoidFunction own = DeviceCommand(pName)) return own;
  return down;
}
