// A scripted GL performance-monitor driver for the GL backend's tests: groups, names, counter types,
// the next result, and which selections raise a GL error; it records what the backend called. While
// one lives, monitors made use its function table (the EGL context stays the real one).
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/tavo/src/gl/GLFunctions.h"

namespace fakegl {

using gl::GLenum;
using gl::GLuint;

struct Selection {
  GLuint monitor;
  GLuint group;
  GLuint counter;
};

class FakeGL {
 public:
  FakeGL();  // the family-600 group order with its names, every counter 64-bit, renderer of model 640
  ~FakeGL();
  FakeGL(const FakeGL&) = delete;
  FakeGL& operator=(const FakeGL&) = delete;

  static FakeGL& current();
  const gl::GLFunctions& table() const { return table_; }

  // Appends one result record {group, counter, value} to the next result.
  void addRecord(uint32_t group, uint32_t counter, uint64_t value);
  void addBytes(const void* bytes, size_t size);

  // Script.
  std::string renderer = "Corvane (TM) 640";
  std::string extensions = "GL_OES_depth24 GL_AMD_performance_monitor";
  std::vector<GLuint> groups;
  std::map<GLuint, std::string> groupNames;
  std::map<std::pair<GLuint, GLuint>, GLenum> counterTypes;  // absent: 64-bit
  std::set<std::pair<GLuint, GLuint>> failingSelections;      // raise GL_INVALID_VALUE
  std::vector<uint8_t> result;                                // handed out by the next read, then cleared

  // Record.
  std::vector<GLenum> enabled;
  std::vector<Selection> selections;
  std::vector<GLenum> pendingErrors;
  std::set<GLuint> liveMonitors;
  GLuint activeMonitor = 0;
  int begins = 0;
  int ends = 0;
  int finishes = 0;
  int resultReads = 0;
  GLuint nextMonitor = 1;

 private:
  gl::GLFunctions table_;
};

}  // namespace fakegl
