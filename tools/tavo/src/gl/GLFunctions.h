// The GL entry points of the GL backend, as one table of function pointers. The real table is filled
// from eglGetProcAddress on the backend's own context; the performance-monitor entry points only when
// the driver advertises the extension, since some drivers hand out stubs for functions they do not
// support. Tests put a scripted table in place of the real one (SetGLFunctionsOverride).
//
// The GL headers stay out of this header: their enumerant macros (GL_FLOAT, GL_UNSIGNED_INT) would
// rewrite the counter model's value types of the same names. Sources include them after this one.
#pragma once

#include <stdint.h>

#include <string>

namespace gl {

// The GL types, as the GL ES headers define them.
using GLenum = unsigned int;
using GLuint = unsigned int;
using GLint = int;
using GLsizei = int;
using GLboolean = unsigned char;
using GLubyte = unsigned char;
using GLchar = char;

// The performance-monitor extension's enumerants (constants, not macros: the counter model's value
// types carry some of the same names).
constexpr GLenum GL_COUNTER_TYPE_AMD = 0x8BC0;
constexpr GLenum GL_COUNTER_RANGE_AMD = 0x8BC1;
constexpr GLenum GL_UNSIGNED_INT64_AMD = 0x8BC2;
constexpr GLenum GL_PERCENTAGE_AMD = 0x8BC3;
constexpr GLenum GL_PERFMON_RESULT_AVAILABLE_AMD = 0x8BC4;
constexpr GLenum GL_PERFMON_RESULT_SIZE_AMD = 0x8BC5;
constexpr GLenum GL_PERFMON_RESULT_AMD = 0x8BC6;
// Switches the counters to cover all GPU work of the system, not only this context's.
constexpr GLenum GL_PERFMON_GLOBAL_MODE_VLMR = 0x8FA0;

constexpr const char* kPerfMonitorExtension = "GL_AMD_performance_monitor";

struct GLFunctions {
  // Core entry points.
  const GLubyte*(*glGetString)(GLenum name) = nullptr;
  GLenum(*glGetError)(void) = nullptr;
  void(*glFinish)(void) = nullptr;
  void(*glEnable)(GLenum cap) = nullptr;

  // The performance-monitor extension.
  void(*glGetPerfMonitorGroupsAMD)(GLint* numGroups, GLsizei groupsSize, GLuint* groups) = nullptr;
  void(*glGetPerfMonitorGroupStringAMD)(GLuint group, GLsizei bufSize, GLsizei* length,
                                                    GLchar* groupString) = nullptr;
  void(*glGetPerfMonitorCounterInfoAMD)(GLuint group, GLuint counter, GLenum pname,
                                                    void* data) = nullptr;
  void(*glGenPerfMonitorsAMD)(GLsizei n, GLuint* monitors) = nullptr;
  void(*glDeletePerfMonitorsAMD)(GLsizei n, GLuint* monitors) = nullptr;
  void(*glSelectPerfMonitorCountersAMD)(GLuint monitor, GLboolean enable, GLuint group,
                                                    GLint numCounters, GLuint* counterList) = nullptr;
  void(*glBeginPerfMonitorAMD)(GLuint monitor) = nullptr;
  void(*glEndPerfMonitorAMD)(GLuint monitor) = nullptr;
  void(*glGetPerfMonitorCounterDataAMD)(GLuint monitor, GLenum pname, GLsizei dataSize,
                                                    GLuint* data, GLint* bytesWritten) = nullptr;

  // Every core entry point is present.
  bool hasCore() const;
  // Every performance-monitor entry point is present (and, for the real table, the extension is
  // advertised: otherwise they are left null).
  bool hasPerfMonitor() const;
};

// Fills the table from eglGetProcAddress. Needs the caller's context current: the extension string
// decides whether the performance-monitor entry points are taken. False when a core entry point is
// missing (the table is then left empty).
bool LoadGLFunctions(GLFunctions& table);

// Tests: while set, monitors made from now on use this table instead of the driver's. Null restores
// the real one. The table must outlive those monitors.
void SetGLFunctionsOverride(const GLFunctions* table);
const GLFunctions* GetGLFunctionsOverride();

// True when name is one whole blank-separated word of the extension list.
bool HasExtension(const char* extensions, const char* name);

// Drains pending GL errors; their count. Prints nothing.
int PrintIfGlError(const GLFunctions& gl);
// glGetString with errors drained; "" when GL returns null or the table has no such entry.
std::string GetGlString(const GLFunctions& gl, GLenum name);

}  // namespace gl
