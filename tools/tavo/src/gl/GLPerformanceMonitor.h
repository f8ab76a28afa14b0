// The GL backend: hardware counters through the GL performance-monitor extension, in the driver's
// global monitoring mode, on a private EGL context. Block positions follow the driver's group order;
// the group and counter ids in results are used as positions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tavo/src/core/AssignedCounters.h"
#include "tools/tavo/src/core/Block.h"
#include "tools/tavo/src/core/Countable.h"
#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/PerformanceMonitor.h"
#include "tools/tavo/src/gl/EglManager.h"
#include "tools/tavo/src/gl/GLFunctions.h"

namespace gl {

// Raw values at or above 2^48 are not real counts (the driver's marker for an unusable read).
constexpr uint64_t kMaxCounterValue = uint64_t{1} << 48;

class Countable : public core::Countable {
 public:
  // Name from the catalogue; GL type and range from the driver. A countable whose GL type is not the
  // 64-bit one is made invalid and never selected: its result records have another layout.
  Countable(core::CountableID id, core::Block* block, core::DeviceID device, const GLFunctions& gl);

  bool is64Bit() const { return glType == gl::GL_UNSIGNED_INT64_AMD; }  // not the value type of that name
  // Stores a raw result value (0 for one at or above 2^48).
  void setRawValue(uint64_t raw) { value = raw >= kMaxCounterValue ? 0 : raw; }

  uint32_t glType = 0;  // as the driver reported it
};

class Block : public core::Block {
 public:
  // Name from the driver; physical counters and countables from the catalogue under GL numbering.
  Block(core::BlockID group, core::DeviceID device, const GLFunctions& gl);
};

// The assignment with the SP workarounds: on some devices the SP block only counts correctly when
// particular countables are placed alongside the ones asked for.
class AssignedCounters : public core::AssignedCounters {
 public:
  AssignedCounters() = default;
  AssignedCounters* clone() const override;
  bool assignCounter(core::Countable& countable) override;

  void setSpBlocks(core::Block* first, core::Block* second) {
    sp1 = first;
    sp2 = second;
  }
  void clear() { countables_.clear(); }

  core::Block* sp1 = nullptr;  // the SP block when the first workaround applies
  core::Block* sp2 = nullptr;  // the SP block when the second workaround applies
};

// A fetched result: records {u32 group, u32 counter, u64 value}. The storage grows to the largest
// result seen and never shrinks.
class ResultBuffer {
 public:
  // Fetches the monitor's result from GL; false when there is nothing to read.
  bool fetch(const GLFunctions& gl, GLuint monitor);
  // Test and parse access: the unread bytes.
  void assign(const void* bytes, size_t size);
  bool readU32(uint32_t* out);
  bool readU64(uint64_t* out);
  size_t remaining() const { return remaining_; }

  // A result larger than this is not one of ours and is not read.
  static constexpr size_t kMaxResultSize = size_t{1} << 20;

 private:
  bool read(void* out, size_t size);

  std::vector<uint32_t> storage_;  // whole words: GL writes the result as GLuint
  size_t cursor_ = 0;
  size_t remaining_ = 0;
};

class PerformanceMonitor : public core::PerformanceMonitor {
 public:
  // Makes the EGL context; only when that succeeds the device comes from the GL renderer string.
  PerformanceMonitor();
  ~PerformanceMonitor() override;

  const char* getType() const override { return "OPENGL"; }
  bool queryResources() override;
  core::AssignedCounters* getAssignedCounters() override { return &assigned_; }
  bool beginProfiling() override;
  bool endProfiling() override { return true; }
  double acquireMeasurement(double interval) override;
  double acquireMeasurement() override;
  int getInfo(TAVOInfo_struct* info) override;
  void resetCounters(unsigned n) override;
  // Restarts the GL monitor with every assigned countable.
  void reset() override;

  // The SP workaround flags of the library object; they take effect at the next queryResources.
  void setWorkarounds(bool sp1, bool sp2) {
    spWorkaround1_ = sp1;
    spWorkaround2_ = sp2;
  }
  core::DeviceID getDeviceID() const;
  const GLFunctions& functions() const { return gl_; }
  bool monitorActive() const { return monitorActive_; }
  GLuint glMonitor() const { return glMonitor_; }

  // Reads result records into the blocks' countables; stops at a truncated record or at one whose
  // layout is not the 64-bit one. Public for tests.
  void parseResults(ResultBuffer& results);

 private:
  GLuint glMonitor_ = 0;
  bool monitorActive_ = false;
  bool spWorkaround1_ = false;
  bool spWorkaround2_ = false;
  AssignedCounters assigned_;
  util::EglManager egl_;
  ResultBuffer results_;
  GLFunctions gl_;
  // The strings getInfo hands out stay valid until the next getInfo or the monitor's destruction.
  std::string info_[6];
};

}  // namespace gl
