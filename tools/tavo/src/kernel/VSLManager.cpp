/*
 * Loads the graphics support library at run time and keeps one device context through which
 * counters are selected and read. The constructor resolves the entry points, createContext opens
 * the device, and from then on select both reserves a counter and adds a read record for it. Batch
 * reads work on a copy of those records, handed out by getVslPerfcounterReadGroups and filled by
 * readCounters. The calls that use the context return false, zero or nothing when the library or
 * context is absent, and deleteContext undoes the selections before closing the device.
 */
#include "tools/tavo/src/kernel/VSLManager.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "tools/tavo/src/core/util/Catalogue.h"

namespace util {
namespace {

// Kept apart from the static in instance() so that exists() can answer without creating the
// manager.
VSLManager* g_instance = nullptr;

// Context kind the driver's counters want; its meaning is the library's.
constexpr uint32_t kContextKind = 18;

// The function type is deduced from the member passed in, so the cast follows its declaration; a
// wrong declaration would go unnoticed here. A missing symbol leaves the pointer null, which
// bind() tests afterwards.
template <typename Fn>
void Bind(void* handle, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

void* VSLManager::externalVslHandle = nullptr;

VSLManager& VSLManager::instance() {
  // Created on first use and not deleted at exit, so destructors of other static objects can still
  // call it.
  static VSLManager* manager = new VSLManager();
  return *manager;
}

bool VSLManager::exists() { return g_instance != nullptr; }

bool VSLManager::setExternalVslHandle(void* handle) {
  // The constructor reads the handle once, so it has to be set before the first call of
  // instance(); later calls are refused because they would have no effect.
  if (handle == nullptr || exists()) return false;
  externalVslHandle = handle;
  return true;
}

VSLManager::VSLManager() {
  g_instance = this;
  if (externalVslHandle != nullptr) {
    handle_ = externalVslHandle;
    // Marks the handle as the host's property, which keeps the destructor from closing it.
    externalHandle_ = true;
  } else {
    // RTLD_NOW resolves the library's undefined functions during loading, so an unresolved one
    // shows as a null handle here and not in the middle of a later call.
    handle_ = dlopen(kLibraryName, RTLD_NOW);
  }
  bind();
}

VSLManager::~VSLManager() {
  // Has to run before dlclose, because it calls functions that live in the library.
  deleteContext();
  if (handle_ != nullptr && !externalHandle_) dlclose(handle_);
  if (g_instance == this) g_instance = nullptr;
}

void VSLManager::bind() {
  // Without a handle nothing is looked up: a search of the global scope could find anything.
  if (handle_ == nullptr) return;
  Bind(handle_, fnLibraryOpen_, "vsl_library_open");
  Bind(handle_, fnDeviceOpen_, "vsl_device_open");
  Bind(handle_, fnContextCreate_, "vsl_context_create");
  Bind(handle_, fnDeviceGetinfo_, "vsl_device_getinfo");
  Bind(handle_, fnPerfcounterSelect_, "vsl_perfcounter_select");
  Bind(handle_, fnPerfcounterDeselect_, "vsl_perfcounter_deselect");
  Bind(handle_, fnPerfcounterQuerySelections_, "vsl_perfcounter_query_selections");
  Bind(handle_, fnPerfcounterRead_, "vsl_perfcounter_read");
  Bind(handle_, fnPerfcountersRead_, "vsl_perfcounters_read");
  Bind(handle_, fnContextDestroy_, "vsl_context_destroy");
  Bind(handle_, fnDeviceClose_, "vsl_device_close");
  // Ten entry points are required together, so the other methods test one flag instead of each
  // pointer. The batch read is left out of the condition: without it, counters are read singly.
  bound_ = fnLibraryOpen_ && fnDeviceOpen_ && fnContextCreate_ && fnDeviceGetinfo_ && fnPerfcounterSelect_ &&
           fnPerfcounterDeselect_ && fnPerfcounterQuerySelections_ && fnPerfcounterRead_ && fnContextDestroy_ &&
           fnDeviceClose_;
  // With a required function missing, the batch read is dropped too, so a non-null pointer implies
  // that the rest is bound.
  if (!bound_) fnPerfcountersRead_ = nullptr;
}

bool VSLManager::createContext(TAVOMode mode) {
  // Repeated calls share the open context, and the mode of the call that opened it stays in force,
  // whatever mode is passed later.
  if (hasContext()) return true;
  if (!bound_) return false;
  if (fnLibraryOpen_(0) != 0) return false;
  // A device can still be open from an earlier attempt whose context creation failed; it is reused
  // rather than opened again.
  if (device_ == 0) {
    device_ = fnDeviceOpen_(deviceIndex_, 0);
    if (device_ == 0) return false;
  }
  context_ = fnContextCreate_(device_, contextFlags_, kContextKind);
  if (context_ == kVslNoContext) return false;
  // Cleared first because the result of the query is not tested: if nothing is written, the chip
  // id reads as 0 and not as a leftover.
  std::memset(deviceInfo_, 0, sizeof(deviceInfo_));
  fnDeviceGetinfo_(device_, deviceInfo_);
  mode_ = mode;
  // Depends on the device info just fetched, and the counts cached below depend on this device and
  // mode.
  const core::DeviceID device = getDeviceID();
  for (uint32_t group = 0; group < kVslNumGroups; ++group) {
    countablesPerGroup_[group] = util::getNumCountables(device, group, mode);
  }
  readGroupCache_.clear();
  return true;
}

void VSLManager::deleteContext() {
  if (bound_ && hasContext()) {
    // Released while the context and the device are still valid.
    for (const auto& selection : selected_) {
      uint32_t group = selection.first;
      uint32_t countable = selection.second;
      fnPerfcounterDeselect_(device_, context_, 0, 1, &group, &countable);
    }
    fnContextDestroy_(device_, context_);
  }
  // The records go together with the context, so a new context starts without selections. The copy
  // is cleared as well, which the size comparison in getVslPerfcounterReadGroups relies on.
  selected_.clear();
  readGroups_.clear();
  readGroupCache_.clear();
  context_ = kVslNoContext;
  // Tested apart from the context, since a failed context creation leaves a device open without
  // one. Zeroing the handle afterwards makes a second call harmless.
  if (bound_ && device_ != 0) fnDeviceClose_(device_);
  device_ = 0;
}

bool VSLManager::select(const core::Countable& countable) {
  if (!bound_ || !hasContext() || countable.block == nullptr) return false;
  uint32_t group = getGroup(countable.block->id);
  uint32_t id = countable.getId();
  uint32_t out1 = 0;
  uint32_t out2 = 0;
  // A refused selection leaves no record, so batch reads do not ask for it. The two output values
  // are needed only for the call.
  if (fnPerfcounterSelect_(device_, context_, 1, &group, &id, &out1, &out2) != 0) return false;
  // One read record per countable: a second record would read the same counter again and see no change.
  if (selected_.insert({group, id}).second) readGroups_.push_back({group, id, 0});
  return true;
}

bool VSLManager::deselect(const core::Countable& countable) {
  if (!bound_ || !hasContext() || countable.block == nullptr) return false;
  uint32_t group = getGroup(countable.block->id);
  uint32_t id = countable.getId();
  // The library's answer is not examined: true means that the request was made, whereas select
  // reports whether it was accepted.
  fnPerfcounterDeselect_(device_, context_, 0, 1, &group, &id);
  return true;
}

uint64_t VSLManager::read(const core::Countable& countable) {
  if (!bound_ || !hasContext() || countable.block == nullptr) return 0;
  // Stays 0 if the library writes nothing, so callers can't tell a failed read from a count of
  // zero.
  uint64_t value = 0;
  fnPerfcounterRead_(device_, getGroup(countable.block->id), countable.getId(), &value);
  return value;
}

void VSLManager::readCounters(vsl_perfcounter_read_group* records, uint32_t count) {
  if (!bound_ || !hasContext() || fnPerfcountersRead_ == nullptr || records == nullptr || count == 0) return;
  fnPerfcountersRead_(device_, records, count);
}

vsl_perfcounter_read_group* VSLManager::getVslPerfcounterReadGroups(int* count) {
  // The copy follows the selections; it is what the library fills, so its size is the count handed out.
  if (readGroupCache_.size() != readGroups_.size()) readGroupCache_ = readGroups_;
  if (count != nullptr) *count = static_cast<int>(readGroupCache_.size());
  return readGroupCache_.empty() ? nullptr : readGroupCache_.data();
}

uint32_t VSLManager::chipId() const {
  // The chip id is the second 32-bit word of the info block. Copying the bytes avoids reading them
  // through a pointer of another type. The block is not cleared by deleteContext, so the last
  // device's id remains readable.
  uint32_t words[2] = {};
  std::memcpy(words, deviceInfo_, sizeof(words));
  return words[1];
}

core::DeviceID VSLManager::getDeviceID() const { return core::DeviceID::fromChipId(chipId()); }

void VSLManager::getCounterSelection(const core::Block& block, std::vector<int>& list) {
  if (!bound_ || !hasContext()) return;
  const uint32_t group = getGroup(block.id);
  int count = 0;
  // The first call passes no list and only asks for the count; the second fills a list of that
  // size. With a count below 1, the caller's list is left untouched.
  fnPerfcounterQuerySelections_(device_, context_, group, 0, nullptr, &count);
  if (count < 1) return;
  // Limits how much is allocated on the library's word; the second call gets the limited count, so
  // it matches the list's size.
  count = std::min(count, static_cast<int>(kMaxReportedCount));
  list.resize(static_cast<size_t>(count), 0);
  fnPerfcounterQuerySelections_(device_, context_, group, static_cast<uint32_t>(count), list.data(), nullptr);
}

// Group 29 maps to itself, while 30 and above give a value that equals no valid group.
uint32_t VSLManager::getGroup(core::BlockID block) { return block < kVslNumGroups ? block : 0xFFFFFFFFu; }

uint32_t VSLManager::getNumCountables(core::BlockID block, TAVOMode mode) const {
  // The cached counts hold for the open device and its mode only; any other request is worked out
  // from the catalogue.
  if (block < kVslNumGroups && mode == mode_ && hasContext()) return countablesPerGroup_[block];
  return util::getNumCountables(getDeviceID(), block, mode);
}

uint32_t VSLManager::getNumCountables(const core::Block& block, TAVOMode mode) const {
  // Uses the block's own device and not the opened one, so it needs no context.
  return util::getNumCountables(block.device, block.id, mode);
}

const char* VSLManager::getBlockName(core::BlockID group) {
  const char* name = util::getKernelGroupName(group);
  // Callers can use the result without a null check; an unknown group gives an empty name.
  return name != nullptr ? name : "";
}

uint32_t VSLManager::numCounters(uint32_t group) {
  static const uint32_t kBuiltIn[] = {1, 2, 4, 2, 6, 2, 2, 2, 6, 6, 8, 2, 2, 2, 3};
  // Covers groups 0 to 14: group 4 gives 6, group 14 gives 3, and from 15 on the result is 0. The
  // limit follows the table's length, so appending an entry extends the range.
  return group < sizeof(kBuiltIn) / sizeof(kBuiltIn[0]) ? kBuiltIn[group] : 0;
}

}  // namespace util
