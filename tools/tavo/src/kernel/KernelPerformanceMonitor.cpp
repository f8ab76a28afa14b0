/*
 * Measures GPU hardware counters by passing each step to the process-wide VSLManager. The
 * constructor opens the library context and takes the device from it, which queryResources then
 * needs to build one block per counter group with its countables. Profiling selects the assigned
 * countables and takes a first reading as a baseline; each later measurement feeds raw counts into
 * Countable::update, which turns running totals into changes. The counts arrive either as one
 * batch of records or one countable at a time, depending on what the library offers.
 */
#include "tools/tavo/src/kernel/KernelPerformanceMonitor.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/kernel/VSLManager.h"

namespace kernel {
namespace {

// The longest wait of an interval measurement; keeps the sleep's arithmetic in range.
constexpr double kMaxSleepSeconds = 86400.0;

// The limit is applied before the conversion, because casting a double too large for the integer
// type is undefined. Fractions of a microsecond are cut off: 1.5 s becomes 1500000 microseconds.
// The caller passes only positive times.
void SleepSeconds(double seconds) {
  const auto micros = static_cast<int64_t>(std::min(seconds, kMaxSleepSeconds) * 1e6);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

// ---- Countable ----

Countable::Countable(core::CountableID id, core::Block* block) : core::Countable(id, block) {
  type = core::Value::GL_UNSIGNED_INT64_AMD;
}

void Countable::update(uint64_t raw) {
  // With previousRaw starting at 0, raw readings of 100, 250 and 40 give the values 100, 150 and
  // 40. The first value is thus the counter's whole total, which is why profiling starts with a
  // reading that serves as the baseline.
  value = previousRaw > raw ? raw : raw - previousRaw;
  previousRaw = raw;
}

// ---- Block ----

Block::Block(core::BlockID group, core::DeviceID device) : core::Block(group, device, false) {
  util::VSLManager& vsl = util::VSLManager::instance();
  name = util::VSLManager::getBlockName(group);
  std::vector<int> slots;
  // Only the length of the list is used. It stays empty when no context is open, and the built-in
  // count then applies.
  vsl.getCounterSelection(*this, slots);
  numCounters = slots.empty() ? util::VSLManager::numCounters(group) : static_cast<uint32_t>(slots.size());
  const unsigned count = util::getNumCountables(device, group, TAVOModeKERNEL);
  for (unsigned i = 0; i < count; ++i) {
    // The id comes from the catalogue for this device and mode; the loop index is only the
    // position within the block and need not equal it.
    addCountable(new Countable(util::getCounterID(device, *this, i, TAVOModeKERNEL), this));
  }
}

// ---- AssignedCounters ----

AssignedCounters* AssignedCounters::clone() const {
  // The caller owns the copy. Only the copy is marked, so the original keeps its own isClone.
  auto* copy = new AssignedCounters(*this);
  copy->isClone = true;
  return copy;
}

bool AssignedCounters::assignCounter(core::Countable& countable) {
  // A repeated request succeeds without a second entry. With two entries, a one-by-one measurement
  // would update the countable twice, and the second update would leave only the small change
  // between the two reads.
  if (isCountableAssigned(countable)) return true;
  return pushBack(countable, false);
}

// ---- PerformanceMonitor ----

PerformanceMonitor::PerformanceMonitor() {
  setMode(TAVOModeKERNEL);
  util::VSLManager& vsl = util::VSLManager::instance();
  // On failure the monitor still exists with the device id it had before, so the outcome shows
  // only in deviceId_ and in later calls that find no context.
  if (vsl.createContext(TAVOModeKERNEL)) deviceId_ = vsl.getDeviceID();
}

// The context belongs to the shared manager, not to this object, so nothing else may still depend
// on it when a monitor is destroyed.
PerformanceMonitor::~PerformanceMonitor() { util::VSLManager::instance().deleteContext(); }

bool PerformanceMonitor::queryResources() {
  // A block is added even for a group without countables, since skipping one would shift the
  // position of every later group.
  for (core::BlockID group = 0; group < util::kVslNumGroups; ++group) addBlock(new Block(group, deviceId_));
  return true;
}

bool PerformanceMonitor::beginProfiling() {
  util::VSLManager& vsl = util::VSLManager::instance();
  for (size_t i = 0; i < assigned_.numCountables(); ++i) {
    core::Countable* countable = assigned_.getCountable(i);
    // A countable that cannot be selected is marked and the rest go on; profiling starts
    // regardless, so callers have to look at valid.
    countable->valid = vsl.select(*countable);
  }
  // Must come after the selections: it stores the current totals in previousRaw, so that the next
  // measurement yields changes and not counts from before profiling.
  acquireMeasurement(0.1);
  return true;
}

bool PerformanceMonitor::endProfiling() {
  util::VSLManager& vsl = util::VSLManager::instance();
  for (size_t i = 0; i < assigned_.numCountables(); ++i) vsl.deselect(*assigned_.getCountable(i));
  return true;
}

double PerformanceMonitor::acquireMeasurement(double interval) {
  // The interval runs from the previous measurement, not from this call. With interval 0.1 and
  // 0.03 s already gone, it sleeps about 0.07 s; if 0.2 s have gone, it reads at once.
  const double remaining = interval - (util::Clock::getTime() - cpuTime_);
  if (remaining > 0) SleepSeconds(remaining);
  // Stamped after the wait and directly before the read, so the recorded time belongs to the
  // counts that follow.
  markMeasurement(util::Clock::getTime());
  return acquireMeasurement();
}

double PerformanceMonitor::acquireMeasurement() {
  util::VSLManager& vsl = util::VSLManager::instance();
  if (vsl.isVslMultiPerfCounterReadEnabled()) {
    int count = 0;
    vsl_perfcounter_read_group* records = vsl.getVslPerfcounterReadGroups(&count);
    if (records != nullptr && count > 0) {
      // Fills the value fields of the manager's own record array in place; the records are not
      // copied out and must be consumed before the selections change.
      vsl.readCounters(records, static_cast<uint32_t>(count));
      for (int i = 0; i < count; ++i) {
        // Records are matched by group and hardware id, not by position, because the manager's
        // list follows its selections and not the assigned list. A record without an assigned
        // countable is skipped.
        if (Countable* countable = findAssigned(records[i].groupid, records[i].countable)) {
          countable->update(records[i].value);
        }
      }
    }
  } else {
    for (size_t i = 0; i < assigned_.numCountables(); ++i) {
      // Only this backend's countables keep a previous raw count, so others are passed over.
      if (auto* countable = dynamic_cast<Countable*>(assigned_.getCountable(i))) {
        countable->update(vsl.read(*countable));
      }
    }
  }
  return getGpuSampleTimeDelta();
}

void PerformanceMonitor::resetCounters(unsigned n) {
  util::VSLManager& vsl = util::VSLManager::instance();
  // Returns at once if a context is already open; without one, each deselect below would do
  // nothing. The blocks must already have been built by queryResources, or there is nothing to go
  // through.
  vsl.createContext(TAVOModeKERNEL);
  for (core::Block* block : blocks_) {
    for (core::Countable* countable : block->countables) {
      for (unsigned i = 0; i < n; ++i) vsl.deselect(*countable);
    }
  }
}

Countable* PerformanceMonitor::findAssigned(uint32_t group, uint32_t countable) const {
  for (size_t i = 0; i < assigned_.numCountables(); ++i) {
    core::Countable* candidate = assigned_.getCountable(i);
    // The block is checked for null before its id is used. Comparing mapped groups means that a
    // block id outside the library's range does not match a real group.
    if (candidate->block != nullptr && util::VSLManager::getGroup(candidate->block->id) == group &&
        candidate->getId() == countable) {
      return dynamic_cast<Countable*>(candidate);
    }
  }
  return nullptr;
}

}  // namespace kernel
