// The GL entry points of the GL backend, as one table of function pointers. The real table is filled
// from eglGetProcAddress on the backend's own context; the performance-monitor entry points only when
// the driver advertises the extension, since some drivers hand out stubs for functions they do not
// support. Tests put a scripted table in place of the real one (SetGLFunctionsOverride).
#pragma once

#include <GLES2/gl2.h>
#include <stdint.h>

#include <string>

// The performance-monitor extension's enumerants.
#ifndef GL_COUNTER_TYPE_AMD
#define GL_COUNTER_TYPE_AMD 0x8BC0
#define GL_COUNTER_RANGE_AMD 0x8BC1
#define GL_UNSIGNED_INT64_AMD 0x8BC2
#define GL_PERCENTAGE_AMD 0x8BC3
#define GL_PERFMON_RESULT_AVAILABLE_AMD 0x8BC4
#define GL_PERFMON_RESULT_SIZE_AMD 0x8BC5
#define GL_PERFMON_RESULT_AMD 0x8BC6
#endif
// Switches the counters to cover all GPU work of the system, not only this context's.
#ifndef GL_PERFMON_GLOBAL_MODE_VLMR
#define GL_PERFMON_GLOBAL_MODE_VLMR 0x8FA0
#endif

namespace gl {

constexpr const char* kPerfMonitorExtension = "GL_AMD_performance_monitor";

struct GLFunctions {
  // Core entry points.
  const GLubyte*(GL_APIENTRY* glGetString)(GLenum name) = nullptr;
  GLenum(GL_APIENTRY* glGetError)(void) = nullptr;
  void(GL_APIENTRY* glFinish)(void) = nullptr;
  void(GL_APIENTRY* glEnable)(GLenum cap) = nullptr;

  // The performance-monitor extension.
  void(GL_APIENTRY* glGetPerfMonitorGroupsAMD)(GLint* numGroups, GLsizei groupsSize, GLuint* groups) = nullptr;
  void(GL_APIENTRY* glGetPerfMonitorGroupStringAMD)(GLuint group, GLsizei bufSize, GLsizei* length,
                                                    GLchar* groupString) = nullptr;
  void(GL_APIENTRY* glGetPerfMonitorCounterInfoAMD)(GLuint group, GLuint counter, GLenum pname,
                                                    void* data) = nullptr;
  void(GL_APIENTRY* glGenPerfMonitorsAMD)(GLsizei n, GLuint* monitors) = nullptr;
  void(GL_APIENTRY* glDeletePerfMonitorsAMD)(GLsizei n, GLuint* monitors) = nullptr;
  void(GL_APIENTRY* glSelectPerfMonitorCountersAMD)(GLuint monitor, GLboolean enable, GLuint group,
                                                    GLint numCounters, GLuint* counterList) = nullptr;
  void(GL_APIENTRY* glBeginPerfMonitorAMD)(GLuint monitor) = nullptr;
  void(GL_APIENTRY* glEndPerfMonitorAMD)(GLuint monitor) = nullptr;
  void(GL_APIENTRY* glGetPerfMonitorCounterDataAMD)(GLuint monitor, GLenum pname, GLsizei dataSize,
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
