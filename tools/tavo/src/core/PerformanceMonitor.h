// The measuring object: owns the blocks of one GPU and produces measurements. The base class is the
// complete offline monitor (no backend: it measures nothing); the GL and kernel backends derive from it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tavo/src/api/TavoApi.h"
#include "tools/tavo/src/core/AssignedCounters.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/Types.h"

namespace core {

class PerformanceMonitor {
 public:
  // Where the GPU time of a measurement comes from.
  enum TimeSource : uint32_t {
    kTimeAlwaysOn = 0,  // ALWAYSON countable 0
    kTimeRbbm = 1,      // RBBM countable 1
    kTimeCpu = 2,       // the wall clock
  };
  // The GPU's always-on counters tick at 19.2 MHz.
  static constexpr double kGpuTicksPerSecond = 19200000.0;
  static constexpr const char* kGpuFrequenciesNode = "/sys/class/kvsl/kvsl-3d0/gpu_available_frequencies";

  // cpuTime := now; everything else 0 or empty.
  PerformanceMonitor();
  PerformanceMonitor(const PerformanceMonitor&) = delete;
  PerformanceMonitor& operator=(const PerformanceMonitor&) = delete;

  // The backend slots, in order, with the offline monitor's own behaviour.
  virtual ~PerformanceMonitor();                             // deletes the blocks
  virtual const char* getType() const;                       // "base"
  virtual bool queryResources();                             // false
  virtual AssignedCounters* getAssignedCounters();           // null
  virtual bool beginProfiling();                             // false
  virtual bool endProfiling();                               // false
  virtual double acquireMeasurement(double interval);        // 0.0
  virtual double acquireMeasurement();                       // 0.0
  virtual int getInfo(TAVOInfo_struct* info);                // -5
  virtual void resetCounters(unsigned n);                    // prints that the mode does not support it
  virtual void reset();                                      // nothing
  // The override or, when none is set, the first number of the GPU's available-frequencies node
  // (0 when it cannot be read). A value once read stays.
  virtual double getMaxGpuFreq();

  // Takes ownership; the block's position is its index.
  void addBlock(Block* block);
  size_t numBlocks() const { return blocks_.size(); }
  const std::vector<Block*>& blocks() const { return blocks_; }
  bool isBlockValid(const char* name) const;
  // By position; null when there is none.
  Block* getBlock(BlockID position) const;
  // All digits: a position; else the first block whose name equals it ignoring ASCII case.
  Block* getBlock(const std::string& nameOrPosition) const;
  Countable* getCountable(BlockID block, CountableID position) const;
  Countable* getCountable(const std::string& block, CountableID position) const;
  Countable* getCountable(const std::string& block, const std::string& countable) const;
  // "<block>:<countable>", each part a name or a position; null when either part is empty or missing.
  Countable* getCountable(const std::string& spec) const;

  // Picks the GPU clock countable (ALWAYSON 0, else RBBM 1) and places it; a countable the assignment
  // refuses would never count, so the next choice is tried and finally the CPU clock.
  void determineSampleTimeSource();
  // Seconds of GPU time covered by the last measurement.
  double getGpuSampleTimeDelta() const;
  // The family's default blocks with their catalogue countables (used by the offline calculator).
  void initDefaultBlocks();

  uint32_t getMaxGpuFreqValue() const { return maxGpuFreq_; }
  void setMaxGpuFreq(uint32_t frequency) { maxGpuFreq_ = frequency; }
  double getCpuTime() const { return cpuTime_; }
  void setCpuTime(double seconds) { cpuTime_ = seconds; }
  double getCpuDelta() const { return cpuDelta_; }
  uint32_t getTimeSource() const { return timeSource_; }
  DeviceID getDeviceId() const { return deviceId_; }
  void setDeviceId(DeviceID device) { deviceId_ = device; }
  TAVOMode getMode() const { return mode_; }
  void setMode(TAVOMode mode) { mode_ = mode; }

 protected:
  // A measurement happened at `now` (wall-clock seconds): cpuDelta := now - cpuTime; cpuTime := now.
  void markMeasurement(double now);
  void setCpuDelta(double seconds) { cpuDelta_ = seconds; }

  uint32_t maxGpuFreq_ = 0;
  double cpuTime_ = 0.0;
  double cpuDelta_ = 0.0;
  uint32_t timeSource_ = kTimeAlwaysOn;
  DeviceID deviceId_;
  std::vector<Block*> blocks_;  // owned
  TAVOMode mode_ = TAVOModeGL;

 private:
  // Places the countable on the monitor's counters; false when there is no countable or it is refused.
  bool placeTimeCountable(Countable* countable);

  Countable* timeCountable_ = nullptr;  // the GPU clock countable of sources 0 and 1
};

}  // namespace core
