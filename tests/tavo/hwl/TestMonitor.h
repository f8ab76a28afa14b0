// A backend for metric tests: the offline monitor with blocks made to measure and an assignment that
// places a countable while its block has a free physical counter.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tools/tavo/src/core/AssignedCounters.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"

namespace hwltest {

class Placement : public core::AssignedCounters {
 public:
  core::AssignedCounters* clone() const override { return new Placement(*this); }
  bool assignCounter(core::Countable& countable) override { return pushBack(countable, false); }
};

class TestMonitor : public core::PerformanceMonitor {
 public:
  explicit TestMonitor(core::DeviceID device, uint32_t maxGpuFreq = 0) {
    setDeviceId(device);
    setMaxGpuFreq(maxGpuFreq);
  }
  core::AssignedCounters* getAssignedCounters() override { return &placement; }

  // A block of that name with countables 0 .. countables-1 (id = position).
  core::Block* add(const char* name, uint32_t countables, uint32_t counters = 64) {
    auto* block = new core::Block(static_cast<core::BlockID>(numBlocks()), core::DeviceID(7), false);
    block->name = name;
    block->numCounters = counters;
    for (uint32_t i = 0; i < countables; ++i) block->addCountable(new core::Countable(i, block));
    addBlock(block);
    return block;
  }

  // Sets sampled values by spec ("SP:9" = block SP, position 9) and marks them accepted.
  void sample(std::initializer_list<std::pair<const char*, uint64_t>> values) {
    for (const auto& v : values) {
      core::Countable* countable = getCountable(std::string(v.first));
      if (countable == nullptr) {
        ADD_FAILURE() << "no countable " << v.first;
        continue;
      }
      countable->value = v.second;
      countable->valid = true;
    }
  }

  Placement placement;
};

}  // namespace hwltest
