/*
 * Answers the GL and performance monitor calls of the code under test from the fields of a FakeGL
 * object and records what was called. The constructor fills a function table with the free
 * functions below and installs it as the override; each of them reaches the object through one
 * global pointer, so a FakeGL must be alive while GL calls are made, and one at a time. Tests
 * queue errors and result bytes in the object beforehand; GetError and GetCounterData hand them
 * out and remove them.
 */
#include "tests/tavo/gl/FakeGL.h"

#include <algorithm>
#include <cstring>

#include "tools/tavo/src/core/DeviceID.h"
#include "tools/tavo/src/core/util/Catalogue.h"

#include <GLES2/gl2.h>  // after our headers

namespace fakegl {
namespace {

using gl::GLboolean;
using gl::GLchar;
using gl::GLint;
using gl::GLsizei;
using gl::GLubyte;

FakeGL* g_current = nullptr;

const GLubyte* GetString(GLenum name) {
  // Static, so that the returned pointer outlives the call; the next call replaces the text.
  static std::string text;
  FakeGL& f = FakeGL::current();
  switch (name) {
    case GL_VENDOR: text = "Fake vendor"; break;
    case GL_RENDERER: text = f.renderer; break;
    case GL_VERSION: text = "OpenGL ES 3.2 fake"; break;
    case GL_SHADING_LANGUAGE_VERSION: text = "OpenGL ES GLSL ES 3.20"; break;
    case GL_EXTENSIONS: text = f.extensions; break;
    default: f.pendingErrors.push_back(GL_INVALID_ENUM); return nullptr;
  }
  return reinterpret_cast<const GLubyte*>(text.c_str());
}

GLenum GetError() {
  FakeGL& f = FakeGL::current();
  if (f.pendingErrors.empty()) return GL_NO_ERROR;
  GLenum error = f.pendingErrors.front();
  f.pendingErrors.erase(f.pendingErrors.begin());
  return error;
}

void Finish() { ++FakeGL::current().finishes; }
void Enable(GLenum cap) { FakeGL::current().enabled.push_back(cap); }

void GetGroups(GLint* numGroups, GLsizei groupsSize, GLuint* groups) {
  FakeGL& f = FakeGL::current();
  const GLsizei n = std::min<GLsizei>(groupsSize, static_cast<GLsizei>(f.groups.size()));
  // Without an array this is the total number of groups; with one it is the number written, at
  // most groupsSize.
  if (numGroups) *numGroups = groups ? n : static_cast<GLint>(f.groups.size());
  for (GLsizei i = 0; groups && i < n; ++i) groups[i] = f.groups[i];
}

void GetGroupString(GLuint group, GLsizei bufSize, GLsizei* length, GLchar* out) {
  FakeGL& f = FakeGL::current();
  const std::string name = f.groupNames.count(group) ? f.groupNames[group] : "";
  // One place is kept for the terminator: GBIF_PWR in a buffer of 5 becomes GBIF, with length 4.
  const GLsizei n = std::min<GLsizei>(static_cast<GLsizei>(name.size()), bufSize - 1);
  if (out && bufSize > 0) {
    std::memcpy(out, name.data(), n);
    out[n] = 0;
  }
  if (length) *length = n;
}

void GetCounterInfo(GLuint group, GLuint counter, GLenum pname, void* data) {
  FakeGL& f = FakeGL::current();
  auto it = f.counterTypes.find({group, counter});
  const GLenum type = it == f.counterTypes.end() ? gl::GL_UNSIGNED_INT64_AMD : it->second;
  if (pname == gl::GL_COUNTER_TYPE_AMD) {
    std::memcpy(data, &type, sizeof(type));
  } else if (pname == gl::GL_COUNTER_RANGE_AMD) {
    // The range depends on the counter, 3 to 1003 for counter 3, so mixed-up counters show in a
    // test.
    const uint64_t range[2] = {counter, 1000u + counter};
    std::memcpy(data, range, sizeof(range));
  }
}

void GenMonitors(GLsizei n, GLuint* monitors) {
  FakeGL& f = FakeGL::current();
  for (GLsizei i = 0; i < n; ++i) {
    // Names count up and are not reused, so a second delete of a monitor finds nothing in
    // liveMonitors and queues an error.
    monitors[i] = f.nextMonitor++;
    f.liveMonitors.insert(monitors[i]);
  }
}

void DeleteMonitors(GLsizei n, GLuint* monitors) {
  FakeGL& f = FakeGL::current();
  for (GLsizei i = 0; i < n; ++i) {
    if (!f.liveMonitors.erase(monitors[i])) f.pendingErrors.push_back(GL_INVALID_VALUE);
  }
}

void SelectCounters(GLuint monitor, GLboolean enable, GLuint group, GLint numCounters, GLuint* list) {
  FakeGL& f = FakeGL::current();
  for (GLint i = 0; enable && i < numCounters; ++i) {
    if (f.failingSelections.count({group, list[i]})) {
      f.pendingErrors.push_back(GL_INVALID_VALUE);
      // A failing counter does not stop the rest: with 2 failing, the list 1, 2, 3 records 1 and 3
      // and queues one error. A call with enable off records nothing and removes nothing.
      continue;
    }
    f.selections.push_back({monitor, group, list[i]});
  }
}

void BeginMonitor(GLuint monitor) {
  FakeGL& f = FakeGL::current();
  ++f.begins;
  f.activeMonitor = monitor;
}

void EndMonitor(GLuint monitor) {
  FakeGL& f = FakeGL::current();
  ++f.ends;
  if (f.activeMonitor != monitor) f.pendingErrors.push_back(GL_INVALID_OPERATION);
  f.activeMonitor = 0;
}

void GetCounterData(GLuint, GLenum pname, GLsizei dataSize, GLuint* data, GLint* bytesWritten) {
  FakeGL& f = FakeGL::current();
  if (pname == gl::GL_PERFMON_RESULT_SIZE_AMD) {
    const GLuint size = static_cast<GLuint>(f.result.size());
    std::memcpy(data, &size, sizeof(size));
    if (bytesWritten) *bytesWritten = sizeof(size);
  } else if (pname == gl::GL_PERFMON_RESULT_AMD) {
    ++f.resultReads;
    const GLsizei n = std::min<GLsizei>(dataSize, static_cast<GLsizei>(f.result.size()));
    std::memcpy(data, f.result.data(), n);
    if (bytesWritten) *bytesWritten = n;
    // A read empties the result even if dataSize cut it short, so the size asked for next is 0.
    f.result.clear();
  }
}

}  // namespace

FakeGL::FakeGL() {
  size_t count = 0;
  const util::GLBlockEntry* order = util::getGLBlockOrder(core::DeviceID(43), &count);
  for (size_t i = 0; i < count; ++i) {
    groups.push_back(static_cast<GLuint>(i));
    groupNames[static_cast<GLuint>(i)] = order[i].name;
  }
  table_.glGetString = GetString;
  table_.glGetError = GetError;
  table_.glFinish = Finish;
  table_.glEnable = Enable;
  table_.glGetPerfMonitorGroupsAMD = GetGroups;
  table_.glGetPerfMonitorGroupStringAMD = GetGroupString;
  table_.glGetPerfMonitorCounterInfoAMD = GetCounterInfo;
  table_.glGenPerfMonitorsAMD = GenMonitors;
  table_.glDeletePerfMonitorsAMD = DeleteMonitors;
  table_.glSelectPerfMonitorCountersAMD = SelectCounters;
  table_.glBeginPerfMonitorAMD = BeginMonitor;
  table_.glEndPerfMonitorAMD = EndMonitor;
  table_.glGetPerfMonitorCounterDataAMD = GetCounterData;
  // The object is set before the table goes in, and the destructor takes the table out first, so
  // no installed function runs without an object.
  g_current = this;
  gl::SetGLFunctionsOverride(&table_);
}

FakeGL::~FakeGL() {
  gl::SetGLFunctionsOverride(nullptr);
  g_current = nullptr;
}

FakeGL& FakeGL::current() { return *g_current; }

void FakeGL::addRecord(uint32_t group, uint32_t counter, uint64_t value) {
  // A record is 16 bytes without padding: group in 0 to 3, counter in 4 to 7, value in 8 to 15, in
  // the machine's byte order.
  uint8_t bytes[16];
  std::memcpy(bytes, &group, 4);
  std::memcpy(bytes + 4, &counter, 4);
  std::memcpy(bytes + 8, &value, 8);
  addBytes(bytes, sizeof(bytes));
}

void FakeGL::addBytes(const void* bytes, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  result.insert(result.end(), p, p + size);
}

}  // namespace fakegl
