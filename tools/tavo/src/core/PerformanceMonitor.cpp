/*
 * Keeps one GPU's counter blocks in an owned vector and finds blocks and countables in it by
 * position, name or combined text. A measurement is timed twice: markMeasurement records the
 * wall-clock step, while determineSampleTimeSource picks a clock countable whose value
 * getGpuSampleTimeDelta turns into seconds. Device and mode must be set before initDefaultBlocks,
 * and the blocks must exist before the time source is chosen, because the clock countable is
 * looked up among them.
 */
#include "tools/tavo/src/core/PerformanceMonitor.h"

#include <stdio.h>

#include "platform/FsRoot.h"
#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/core/util/Clock.h"
#include "tools/tavo/src/core/util/Lookup.h"

namespace core {
namespace {

// The first unsigned decimal number of the file, after any leading white space; false when the file
// cannot be read, does not start with a number or the number does not fit 32 bits.
bool ReadFirstNumber(const std::string& path, uint32_t* out) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  int c = fgetc(file);
  while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = fgetc(file);
  uint64_t value = 0;
  bool any = false;
  while (c >= '0' && c <= '9') {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value peaks at 42949672959 and cannot wrap, however
    // many digits follow.
    if (value > UINT32_MAX) {
      fclose(file);
      return false;
    }
    any = true;
    c = fgetc(file);
  }
  fclose(file);
  if (!any) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

PerformanceMonitor::PerformanceMonitor() : cpuTime_(util::Clock::getTime()) {}

PerformanceMonitor::~PerformanceMonitor() {
  for (Block* block : blocks_) delete block;
}

const char* PerformanceMonitor::getType() const { return "base"; }
bool PerformanceMonitor::queryResources() { return false; }
// The null makes placeTimeCountable refuse every countable, so a monitor without a backend ends up
// on the CPU clock.
AssignedCounters* PerformanceMonitor::getAssignedCounters() { return nullptr; }
bool PerformanceMonitor::beginProfiling() { return false; }
bool PerformanceMonitor::endProfiling() { return false; }
double PerformanceMonitor::acquireMeasurement(double) { return 0.0; }
double PerformanceMonitor::acquireMeasurement() { return 0.0; }
int PerformanceMonitor::getInfo(TAVOInfo_struct*) { return TAVO_NOT_SUPPORTED; }
void PerformanceMonitor::resetCounters(unsigned) { printf("This operation is not supported on this mode\n"); }
void PerformanceMonitor::reset() {}

double PerformanceMonitor::getMaxGpuFreq() {
  // Zero means not known yet: a failed read is tried again on the next call, and a non-zero
  // setMaxGpuFreq prevents the read.
  if (maxGpuFreq_ == 0) {
    uint32_t frequency = 0;
    if (ReadFirstNumber(lumagrid::platform::FsPath(kGpuFrequenciesNode), &frequency)) maxGpuFreq_ = frequency;
  }
  return maxGpuFreq_;
}

void PerformanceMonitor::addBlock(Block* block) { blocks_.push_back(block); }

bool PerformanceMonitor::isBlockValid(const char* name) const {
  return name != nullptr && util::FindByName(blocks_, name) != nullptr;
}

Block* PerformanceMonitor::getBlock(BlockID position) const { return util::ItemAt(blocks_, position); }

Block* PerformanceMonitor::getBlock(const std::string& nameOrPosition) const {
  return util::FindByNameOrPosition(blocks_, nameOrPosition);
}

Countable* PerformanceMonitor::getCountable(BlockID block, CountableID position) const {
  Block* found = getBlock(block);
  return found != nullptr ? found->getCountable(position) : nullptr;
}

Countable* PerformanceMonitor::getCountable(const std::string& block, CountableID position) const {
  Block* found = getBlock(block);
  return found != nullptr ? found->getCountable(position) : nullptr;
}

Countable* PerformanceMonitor::getCountable(const std::string& block, const std::string& countable) const {
  Block* found = getBlock(block);
  return found != nullptr ? found->getCountable(countable) : nullptr;
}

Countable* PerformanceMonitor::getCountable(const std::string& spec) const {
  const size_t colon = spec.find(':');
  // "SP:3" asks block "SP" for "3"; the split is at the first colon, so later colons stay in the
  // countable part.
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size()) return nullptr;
  return getCountable(spec.substr(0, colon), spec.substr(colon + 1));
}

bool PerformanceMonitor::placeTimeCountable(Countable* countable) {
  AssignedCounters* assigned = getAssignedCounters();
  return countable != nullptr && assigned != nullptr && assigned->assignCounter(*countable);
}

void PerformanceMonitor::determineSampleTimeSource() {
  // The source is set before each attempt so that an early return leaves timeSource_ and
  // timeCountable_ matching. The default blocks of family 500 have no ALWAYSON, for example, so
  // there RBBM is tried next.
  timeSource_ = kTimeAlwaysOn;
  timeCountable_ = getCountable("ALWAYSON", 0u);
  if (placeTimeCountable(timeCountable_)) return;
  timeSource_ = kTimeRbbm;
  timeCountable_ = getCountable("RBBM", 1u);
  if (placeTimeCountable(timeCountable_)) return;
  timeSource_ = kTimeCpu;
  timeCountable_ = nullptr;
}

double PerformanceMonitor::getGpuSampleTimeDelta() const {
  if (timeSource_ == kTimeCpu || timeCountable_ == nullptr) return cpuDelta_;
  // A value of 4800000 ticks gives 0.25 seconds.
  return static_cast<double>(timeCountable_->value) / kGpuTicksPerSecond;
}

void PerformanceMonitor::initDefaultBlocks() {
  size_t count = 0;
  const util::GLBlockEntry* order = util::getGLBlockOrder(deviceId_, &count);
  if (order == nullptr) {
    printf("Default blocks not supported\n");
    return;
  }
  const bool glNumbering = mode_ == TAVOModeGL;
  for (size_t i = 0; i < count; ++i) {
    // RB_SAMPLES has kernel group -1, which would become a huge unsigned id in the cast below.
    if (!glNumbering && order[i].kernelGroup < 0) continue;
    // Under kernel numbering the id is not the place in blocks_: on family 600 VSC is entry 12 but
    // gets id 23. getBlock goes by position, so it must not be given such an id.
    const BlockID id = glNumbering ? static_cast<BlockID>(i) : static_cast<BlockID>(order[i].kernelGroup);
    Block* block = new Block(id, deviceId_, glNumbering);
    block->initDefaultCountables(deviceId_, mode_);
    if (block->numCountables() == 0) {
      delete block;
      continue;
    }
    addBlock(block);
  }
}

void PerformanceMonitor::markMeasurement(double now) {
  // The delta needs the previous time, so it is taken before cpuTime_ is overwritten.
  cpuDelta_ = now - cpuTime_;
  cpuTime_ = now;
}

}  // namespace core
