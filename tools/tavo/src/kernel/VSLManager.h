// The process-wide binding of the GPU driver's graphics support library ("libvsl.so"): loads it (or
// takes a handle the client already has), binds its entry points by name, and holds the one device
// and counter context the kernel backend uses. Every call checks its binding and an open context, so
// a missing library or entry point makes the context creation fail instead of a call through null.
#pragma once

#include <stdint.h>

#include <set>
#include <utility>
#include <vector>

#include "tools/tavo/src/api/TavoApi.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/Types.h"
#include "tools/tavo/src/kernel/VslInterface.h"

namespace util {

class VSLManager {
 public:
  static constexpr const char* kLibraryName = "libvsl.so";
  // Counts the library reports are trusted only up to this.
  static constexpr uint32_t kMaxReportedCount = 64;

  // The one object of the process, made on first use (loading and binding the library). It is never
  // destroyed: the library's threads may still run during exit.
  static VSLManager& instance();
  // True once instance() has made the object.
  static bool exists();
  // A handle of an already loaded library, used instead of loading it and never closed. Accepted only
  // before the object exists (false otherwise, and for null).
  static bool setExternalVslHandle(void* handle);
  static void* externalVslHandle;

  virtual ~VSLManager();

  // Opens the library, the device and a counter context; true at once when a context exists.
  bool createContext(TAVOMode mode);
  // Releases every selection, destroys the context and closes the device.
  void deleteContext();
  bool hasContext() const { return context_ != kVslNoContext && device_ != 0; }
  // The library was found and every required entry point bound.
  bool isBound() const { return bound_; }

  bool select(const core::Countable& countable);
  bool deselect(const core::Countable& countable);
  // The raw counter value; 0 without an open context.
  uint64_t read(const core::Countable& countable);
  void readCounters(vsl_perfcounter_read_group* records, uint32_t count);
  // One record per successful select since the context was made, in select order (a copy taken at
  // the first call, which the library fills on each multi-read).
  vsl_perfcounter_read_group* getVslPerfcounterReadGroups(int* count);
  bool isVslMultiPerfCounterReadEnabled() const { return fnPerfcountersRead_ != nullptr; }

  uint32_t chipId() const;
  core::DeviceID getDeviceID() const;
  // The counter slots the library reports for the block's group, one entry each (empty when none).
  void getCounterSelection(const core::Block& block, std::vector<int>& list);
  // The library's group of a block id: the id below 30, else 0xFFFFFFFF.
  static uint32_t getGroup(core::BlockID block);
  uint32_t getNumCountables(core::BlockID block, TAVOMode mode) const;
  uint32_t getNumCountables(const core::Block& block, TAVOMode mode) const;
  static const char* getBlockName(core::BlockID group);
  // The built-in number of counter slots of a group, for when the library reports none.
  static uint32_t numCounters(uint32_t group);

 private:
  VSLManager();
  VSLManager(const VSLManager&) = delete;
  VSLManager& operator=(const VSLManager&) = delete;

  void bind();

  void* handle_ = nullptr;
  bool externalHandle_ = false;
  bool bound_ = false;

  uint32_t deviceIndex_ = 1;
  uint32_t device_ = 0;
  uint32_t context_ = kVslNoContext;
  uint32_t contextFlags_ = 1;
  uint8_t deviceInfo_[kVslDeviceInfoSize] = {};
  uint32_t countablesPerGroup_[kVslNumGroups] = {};
  TAVOMode mode_ = TAVOModeKERNEL;

  // (group, countable) pairs selected through the library and not yet released.
  std::set<std::pair<uint32_t, uint32_t>> selected_;
  std::vector<vsl_perfcounter_read_group> readGroups_;
  std::vector<vsl_perfcounter_read_group> readGroupCache_;

  PFN_vsl_library_open fnLibraryOpen_ = nullptr;
  PFN_vsl_device_open fnDeviceOpen_ = nullptr;
  PFN_vsl_context_create fnContextCreate_ = nullptr;
  PFN_vsl_device_getinfo fnDeviceGetinfo_ = nullptr;
  PFN_vsl_perfcounter_select fnPerfcounterSelect_ = nullptr;
  PFN_vsl_perfcounter_deselect fnPerfcounterDeselect_ = nullptr;
  PFN_vsl_perfcounter_query_selections fnPerfcounterQuerySelections_ = nullptr;
  PFN_vsl_perfcounter_read fnPerfcounterRead_ = nullptr;
  PFN_vsl_perfcounters_read fnPerfcountersRead_ = nullptr;  // optional
  PFN_vsl_context_destroy fnContextDestroy_ = nullptr;
  PFN_vsl_device_close fnDeviceClose_ = nullptr;
};

}  // namespace util
