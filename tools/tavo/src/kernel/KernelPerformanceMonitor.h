// The kernel backend: the GPU's hardware counters through the graphics support library
// (util::VSLManager). Its blocks are the library's 30 counter groups, block position = group id.
#pragma once

#include <stdint.h>

#include "tools/tavo/src/core/AssignedCounters.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"

namespace kernel {

class Countable : public core::Countable {
 public:
  Countable(core::CountableID id, core::Block* block);

  // The library's counters run on: value := the change since the previous read, or the raw value
  // when the counter went backwards (wrapped or was reset).
  void update(uint64_t raw);

  uint64_t previousRaw = 0;
};

class Block : public core::Block {
 public:
  // Kernel group name; counter slots as the library reports them (the built-in count when it reports
  // none); the catalogue's countables under kernel numbering.
  Block(core::BlockID group, core::DeviceID device);
};

class AssignedCounters : public core::AssignedCounters {
 public:
  AssignedCounters() = default;
  AssignedCounters* clone() const override;
  bool assignCounter(core::Countable& countable) override;

  bool isClone = false;
};

class PerformanceMonitor : public core::PerformanceMonitor {
 public:
  // Opens the library's context; only when that succeeds the device comes from its chip id.
  PerformanceMonitor();
  ~PerformanceMonitor() override;

  const char* getType() const override { return "KERNEL"; }
  bool queryResources() override;
  core::AssignedCounters* getAssignedCounters() override { return &assigned_; }
  // Selects every assigned countable, then a priming measurement of 0.1 s.
  bool beginProfiling() override;
  bool endProfiling() override;
  double acquireMeasurement(double interval) override;
  double acquireMeasurement() override;
  // Deselects every countable of every block n times, releasing selections left by earlier users.
  void resetCounters(unsigned n) override;

 private:
  // The assigned countable of that group and hardware id; null when none.
  Countable* findAssigned(uint32_t group, uint32_t countable) const;

  AssignedCounters assigned_;
};

}  // namespace kernel
