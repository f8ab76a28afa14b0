/*
 * Resolves the GL entry points into one table and wraps the GL calls that need pending errors
 * drained. LoadGLFunctions builds a local table, reads the extension string through the
 * glGetString it has just loaded, and publishes the result last, so the caller's table ends up
 * empty, with the core entries, or with those plus the whole extension. The override is a
 * process-wide pointer that is stored, not copied; LoadGLFunctions does not consult it.
 */
#include "tools/tavo/src/gl/GLFunctions.h"

#include <EGL/egl.h>

#include <cstring>

#include <GLES2/gl2.h>  // after our headers: its macros would rewrite names in them

namespace gl {
namespace {

const GLFunctions* g_override = nullptr;

// A driver that keeps reporting errors (a lost context) must not keep us here.
constexpr int kMaxDrainedErrors = 1024;

template <typename Fn>
bool Load(Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(eglGetProcAddress(name));
  return fn != nullptr;
}

}  // namespace

bool GLFunctions::hasCore() const { return glGetString && glGetError && glFinish && glEnable; }

bool GLFunctions::hasPerfMonitor() const {
  return glGetPerfMonitorGroupsAMD && glGetPerfMonitorGroupStringAMD && glGetPerfMonitorCounterInfoAMD &&
         glGenPerfMonitorsAMD && glDeletePerfMonitorsAMD && glSelectPerfMonitorCountersAMD &&
         glBeginPerfMonitorAMD && glEndPerfMonitorAMD && glGetPerfMonitorCounterDataAMD;
}

bool LoadGLFunctions(GLFunctions& table) {
  GLFunctions t;
  // The single & makes all four loads run, whatever the earlier ones return.
  bool core = Load(t.glGetString, "glGetString") & Load(t.glGetError, "glGetError") &
              Load(t.glFinish, "glFinish") & Load(t.glEnable, "glEnable");
  if (!core) {
    table = GLFunctions();
    return false;
  }
  // Drivers without the extension may still return stubs for its functions, which crash when called.
  const GLubyte* extensions = t.glGetString(GL_EXTENSIONS);
  PrintIfGlError(t);
  if (HasExtension(reinterpret_cast<const char*>(extensions), kPerfMonitorExtension)) {
    Load(t.glGetPerfMonitorGroupsAMD, "glGetPerfMonitorGroupsAMD");
    Load(t.glGetPerfMonitorGroupStringAMD, "glGetPerfMonitorGroupStringAMD");
    Load(t.glGetPerfMonitorCounterInfoAMD, "glGetPerfMonitorCounterInfoAMD");
    Load(t.glGenPerfMonitorsAMD, "glGenPerfMonitorsAMD");
    Load(t.glDeletePerfMonitorsAMD, "glDeletePerfMonitorsAMD");
    Load(t.glSelectPerfMonitorCountersAMD, "glSelectPerfMonitorCountersAMD");
    Load(t.glBeginPerfMonitorAMD, "glBeginPerfMonitorAMD");
    Load(t.glEndPerfMonitorAMD, "glEndPerfMonitorAMD");
    Load(t.glGetPerfMonitorCounterDataAMD, "glGetPerfMonitorCounterDataAMD");
    // A partial set is dropped: if eight of the nine extension entries load, the table keeps just
    // the four core ones.
    if (!t.hasPerfMonitor()) {
      GLFunctions coreOnly;
      coreOnly.glGetString = t.glGetString;
      coreOnly.glGetError = t.glGetError;
      coreOnly.glFinish = t.glFinish;
      coreOnly.glEnable = t.glEnable;
      t = coreOnly;
    }
  }
  table = t;
  return true;
}

void SetGLFunctionsOverride(const GLFunctions* table) { g_override = table; }
const GLFunctions* GetGLFunctionsOverride() { return g_override; }

bool HasExtension(const char* extensions, const char* name) {
  if (!extensions || !name || !*name) return false;
  const size_t length = std::strlen(name);
  const char* p = extensions;
  while (*p) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end && *end != ' ') ++end;
    // Comparing the length first keeps a name from matching a longer word that starts with it:
    // "GL_AMD" is not found in "GL_AMD_performance_monitor". Trailing blanks yield an empty word,
    // which cannot match because name is not empty.
    if (static_cast<size_t>(end - p) == length && std::strncmp(p, name, length) == 0) return true;
    p = end;
  }
  return false;
}

int PrintIfGlError(const GLFunctions& gl) {
  // Without glGetError nothing can be checked, and the result is 0 just as when no error is
  // pending.
  if (!gl.glGetError) return 0;
  int count = 0;
  while (count < kMaxDrainedErrors && gl.glGetError() != GL_NO_ERROR) ++count;
  return count;
}

std::string GetGlString(const GLFunctions& gl, GLenum name) {
  if (!gl.glGetString) return "";
  const GLubyte* text = gl.glGetString(name);
  PrintIfGlError(gl);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace gl
