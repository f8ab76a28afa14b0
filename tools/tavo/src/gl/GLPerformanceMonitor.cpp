/*
 * Measures hardware counters by running one GL performance monitor over the assigned countables
 * and copying its results into them. queryResources turns the driver's groups into blocks with
 * their countables; reset selects the assigned ones into a new monitor and begins it.
 * acquireMeasurement ends that monitor, fetches its records into a ResultBuffer, has parseResults
 * store the values, and calls reset so that counting goes on. The constructor sets up the EGL
 * context, the entry points and the device id, and the GL calls need that context current on the
 * calling thread.
 */
#include "tools/tavo/src/gl/GLPerformanceMonitor.h"

#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tools/tavo/src/core/util/Catalogue.h"
#include "tools/tavo/src/core/util/Clock.h"

#include <GLES2/gl2.h>  // after our headers: its macros would rewrite names in them

namespace gl {
namespace {

// More groups than any GPU has: a larger count is not believed.
constexpr GLint kMaxGroups = 256;
constexpr GLsizei kGroupNameSize = 100;
// The longest wait of an interval measurement; keeps the sleep's arithmetic in range.
constexpr double kMaxSleepSeconds = 86400.0;

void SleepSeconds(double seconds) {
  const auto micros = static_cast<int64_t>(std::min(seconds, kMaxSleepSeconds) * 1e6);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace

// ---- Countable ----

Countable::Countable(core::CountableID id, core::Block* block, core::DeviceID device, const GLFunctions& gl)
    : core::Countable(id, block) {
  name = util::getCounterName(device, *this, TAVOModeGL);
  type = core::Value::GL_UNSIGNED_INT64_AMD;
  value = 0;
  GLuint reportedType = 0;
  if (gl.glGetPerfMonitorCounterInfoAMD && block) {
    gl.glGetPerfMonitorCounterInfoAMD(block->id, id, GL_COUNTER_TYPE_AMD, &reportedType);
  }
  glType = reportedType;
  // A missing entry point or a null block also ends here, since reportedType is then still 0. The
  // range query below can therefore use both unchecked.
  if (!is64Bit()) {
    valid = false;
    return;
  }
  // A 64-bit counter reports its range as two 64-bit values, minimum first. The full range stands
  // if the driver writes nothing.
  uint64_t range[2] = {0, UINT64_MAX};
  gl.glGetPerfMonitorCounterInfoAMD(block->id, id, GL_COUNTER_RANGE_AMD, range);
  rangeMin = range[0];
  rangeMax = range[1];
}

// ---- Block ----

Block::Block(core::BlockID group, core::DeviceID device, const GLFunctions& gl) : core::Block(group, device, true) {
  if (gl.glGetPerfMonitorGroupStringAMD) {
    char buffer[kGroupNameSize] = {};
    GLsizei length = 0;
    gl.glGetPerfMonitorGroupStringAMD(group, kGroupNameSize, &length, buffer);
    // The driver's length is trusted only within the buffer and up to the first NUL.
    size_t size = strnlen(buffer, sizeof(buffer));
    if (length >= 0 && static_cast<size_t>(length) < size) size = static_cast<size_t>(length);
    name.assign(buffer, size);
  }
  numCounters = util::getNumCounters(device, group, TAVOModeGL);
  const unsigned count = util::getNumCountables(device, group, TAVOModeGL);
  // Ids run from 0 in step with the positions, and reset passes the same ids to GL. This is what
  // lets parseResults find a countable by the counter number in a record.
  for (unsigned i = 0; i < count; ++i) addCountable(new Countable(i, this, device, gl));
}

// ---- AssignedCounters ----

AssignedCounters* AssignedCounters::clone() const { return new AssignedCounters(*this); }

bool AssignedCounters::assignCounter(core::Countable& countable) {
  if (isCountableAssigned(countable)) return true;
  core::Block* block = countable.block;
  if (block != nullptr) {
    // The count is taken before this request adds anything. On sp1 with n == 4, countable 1 goes
    // in first and then the requested one; with n == 2 no helper is added. Only the requested
    // countable decides the return value.
    const uint32_t n = numBlockCountersAssigned(*block);
    core::Countable* helper = nullptr;
    if (block == sp1 && n == 0) {
      helper = block->getCountable(0u);
    } else if ((block == sp1 && n == 4) || (block == sp2 && n == 3)) {
      helper = block->getCountable(1u);
    }
    // The helper is placed once: when it is the countable asked for, or already there, it counts as is.
    if (helper != nullptr && helper != &countable && !isCountableAssigned(*helper)) pushBack(*helper, true);
  }
  return pushBack(countable, false);
}

// ---- ResultBuffer ----

bool ResultBuffer::fetch(const GLFunctions& gl, GLuint monitor) {
  // The old records are dropped first, so a failed fetch leaves nothing to read instead of stale
  // values.
  cursor_ = 0;
  remaining_ = 0;
  if (!gl.glGetPerfMonitorCounterDataAMD) return false;
  GLuint size = 0;
  gl.glGetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_SIZE_AMD, sizeof(size), &size, nullptr);
  if (size == 0 || size > kMaxResultSize) return false;
  // Rounds the byte count up to whole words: 30 bytes take 8 words, which hold 32.
  const size_t words = (static_cast<size_t>(size) + 3) / 4;
  if (storage_.size() < words) storage_.resize(words);
  const size_t capacity = storage_.size() * 4;
  GLint written = 0;
  gl.glGetPerfMonitorCounterDataAMD(monitor, GL_PERFMON_RESULT_AMD, static_cast<GLsizei>(capacity),
                                    storage_.data(), &written);
  if (written <= 0) return false;
  // The readable part follows what was written this time, because the storage may still hold the
  // tail of an earlier, larger result.
  remaining_ = std::min(static_cast<size_t>(written), capacity);
  return true;
}

void ResultBuffer::assign(const void* bytes, size_t size) {
  storage_.assign((size + 3) / 4, 0);
  if (size) std::memcpy(storage_.data(), bytes, size);
  cursor_ = 0;
  remaining_ = size;
}

bool ResultBuffer::readU32(uint32_t* out) { return read(out, sizeof(*out)); }
bool ResultBuffer::readU64(uint64_t* out) { return read(out, sizeof(*out)); }

bool ResultBuffer::read(void* out, size_t size) {
  if (remaining_ < size) return false;
  // Copied bytewise because the storage is only guaranteed to be aligned for 32-bit words, while a
  // value has 64 bits. A read that does not fit returns above and consumes nothing.
  std::memcpy(out, reinterpret_cast<const uint8_t*>(storage_.data()) + cursor_, size);
  cursor_ += size;
  remaining_ -= size;
  return true;
}

// ---- PerformanceMonitor ----

PerformanceMonitor::PerformanceMonitor() {
  setMode(TAVOModeGL);
  // Without a context the table stays empty, so queryResources succeeds with no blocks and reset
  // does nothing.
  if (!egl_.createContext()) return;
  if (const GLFunctions* table = GetGLFunctionsOverride()) {
    gl_ = *table;
  } else {
    LoadGLFunctions(gl_);
  }
  deviceId_ = getDeviceID();
}

PerformanceMonitor::~PerformanceMonitor() {
  // The GL monitor must go before the context it belongs to, and an active one is ended before it
  // is deleted.
  if (glMonitor_ != 0 && gl_.hasPerfMonitor()) {
    if (monitorActive_) gl_.glEndPerfMonitorAMD(glMonitor_);
    gl_.glDeletePerfMonitorsAMD(1, &glMonitor_);
  }
  glMonitor_ = 0;
  monitorActive_ = false;
  PrintIfGlError(gl_);
  egl_.deleteContext();
}

core::DeviceID PerformanceMonitor::getDeviceID() const { return core::DeviceID(GetGlString(gl_, GL_RENDERER)); }

bool PerformanceMonitor::queryResources() {
  // Without the extension there is nothing to count with: no blocks, so every metric is unusable.
  if (!gl_.hasPerfMonitor()) return true;
  gl_.glEnable(GL_PERFMON_GLOBAL_MODE_VLMR);
  PrintIfGlError(gl_);

  GLint numGroups = 0;
  // With size 0 this call asks just for the number of groups; the second call fills the list.
  gl_.glGetPerfMonitorGroupsAMD(&numGroups, 0, nullptr);
  if (numGroups < 1) return true;
  numGroups = std::min(numGroups, kMaxGroups);
  std::vector<GLuint> groups(static_cast<size_t>(numGroups), 0);
  GLint written = 0;
  gl_.glGetPerfMonitorGroupsAMD(&written, numGroups, groups.data());
  // If 12 groups are announced but 10 written, the two zeros left at the end would otherwise
  // become extra blocks for group 0.
  if (written >= 0 && written < numGroups) groups.resize(static_cast<size_t>(written));
  for (GLuint group : groups) addBlock(new Block(group, deviceId_, gl_));

  core::Block* sp = getBlock(std::string("SP"));
  // The first workaround also requires at least seven physical counters in the SP block. A null
  // entry switches its rule off, since assignCounter compares only non-null blocks.
  assigned_.setSpBlocks(spWorkaround1_ && sp != nullptr && sp->numCounters >= 7 ? sp : nullptr,
                        spWorkaround2_ ? sp : nullptr);
  return true;
}

void PerformanceMonitor::reset() {
  if (!gl_.hasPerfMonitor()) return;
  if (glMonitor_ != 0) {
    if (monitorActive_) {
      gl_.glEndPerfMonitorAMD(glMonitor_);
      monitorActive_ = false;
    }
    gl_.glDeletePerfMonitorsAMD(1, &glMonitor_);
    glMonitor_ = 0;
    PrintIfGlError(gl_);
  }
  gl_.glGenPerfMonitorsAMD(1, &glMonitor_);
  // Earlier errors are cleared here so that the count after each selection below belongs to that
  // countable alone.
  PrintIfGlError(gl_);
  for (size_t i = 0; i < assigned_.numCountables(); ++i) {
    core::Countable* countable = assigned_.getCountable(i);
    auto* own = dynamic_cast<Countable*>(countable);
    if (own == nullptr || own->block == nullptr || !own->is64Bit()) {
      // Its records would not have the 64-bit layout the results are parsed with.
      if (countable) countable->valid = false;
      continue;
    }
    GLuint id = own->getId();
    gl_.glSelectPerfMonitorCountersAMD(glMonitor_, GL_TRUE, own->block->id, 1, &id);
    // Validity is decided anew at each reset: a countable the driver refused once becomes valid
    // again when a later selection succeeds.
    own->valid = PrintIfGlError(gl_) == 0;
  }
  gl_.glBeginPerfMonitorAMD(glMonitor_);
  monitorActive_ = true;
  gl_.glFinish();
}

bool PerformanceMonitor::beginProfiling() {
  reset();
  acquireMeasurement(0.1);
  return true;
}

double PerformanceMonitor::acquireMeasurement(double interval) {
  // Only the rest of the interval is slept: with an interval of 0.1 and cpuTime_ 0.03 seconds ago,
  // about 0.07 remain. An interval that is already over causes no wait.
  const double remaining = interval - (util::Clock::getTime() - cpuTime_);
  if (remaining > 0) SleepSeconds(remaining);
  return acquireMeasurement();
}

double PerformanceMonitor::acquireMeasurement() {
  if (gl_.hasPerfMonitor() && glMonitor_ != 0) {
    gl_.glEndPerfMonitorAMD(glMonitor_);
    monitorActive_ = false;
    // Waits for the submitted GL work, as the result is then fetched without polling for its
    // availability.
    gl_.glFinish();
    PrintIfGlError(gl_);
    if (results_.fetch(gl_, glMonitor_)) parseResults(results_);
    // Must follow the fetch, because reset deletes the monitor that holds the result.
    reset();
  }
  // The time is marked even when nothing could be counted.
  markMeasurement(util::Clock::getTime());
  return getGpuSampleTimeDelta();
}

void PerformanceMonitor::parseResults(ResultBuffer& results) {
  // A full record takes 16 bytes. With 40 bytes, two records are stored; the third yields its two
  // ids, then the 64-bit read fails and parsing stops.
  while (results.remaining() > 0) {
    uint32_t group = 0;
    uint32_t counter = 0;
    if (!results.readU32(&group) || !results.readU32(&counter)) return;
    core::Block* block = getBlock(group);
    core::Countable* countable = block != nullptr ? block->getCountable(counter) : nullptr;
    auto* own = dynamic_cast<Countable*>(countable);
    // A known countable of another type has a value of another size: nothing after it can be trusted.
    if (countable != nullptr && (own == nullptr || !own->is64Bit())) return;
    uint64_t raw = 0;
    if (!results.readU64(&raw)) return;
    if (own != nullptr) own->setRawValue(raw);  // a record outside the known blocks is skipped
  }
}

int PerformanceMonitor::getInfo(TAVOInfo_struct* info) {
  if (info == nullptr) return TAVO_BAD_ARGUMENT;
  // Makes the context current again if another one has replaced it, since the strings below are
  // read from the current context.
  if (!egl_.createContext()) return TAVO_FAILURE;
  static const GLenum kNames[5] = {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION, GL_EXTENSIONS};
  for (int i = 0; i < 5; ++i) info_[i] = GetGlString(gl_, kNames[i]);
  // Copied into a member because the DeviceID is a temporary that is gone after this statement.
  info_[5] = static_cast<const char*>(getDeviceID());
  info->backendInfo = "Unsupported";
  // The pointers are taken once all six strings are set, because assigning to a string can move
  // its text.
  info->vendor = info_[0].c_str();
  info->renderer = info_[1].c_str();
  info->version = info_[2].c_str();
  info->shadingLanguageVersion = info_[3].c_str();
  info->extensions = info_[4].c_str();
  info->deviceName = info_[5].c_str();
  return TAVO_OK;
}

void PerformanceMonitor::resetCounters(unsigned n) { core::PerformanceMonitor::resetCounters(n); }

}  // namespace gl
