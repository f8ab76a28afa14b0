// The GL backend's private EGL context: a 16 x 16 pbuffer and a GL ES 2 context on the default display,
// made current on the calling thread (which replaces that thread's current context; callers that
// render on it save and restore their own).
#pragma once

#include <EGL/egl.h>

namespace util {

class EglManager {
 public:
  EglManager() = default;
  ~EglManager();
  EglManager(const EglManager&) = delete;
  EglManager& operator=(const EglManager&) = delete;

  // True at once when the context exists. A failure leaves what was made so far in place (a later
  // deleteContext releases it).
  bool createContext();
  // Releases the context (when it is current here), destroys it and the surface, and terminates the
  // display only when this library initialised it and no other of its contexts still uses it.
  void deleteContext();

  bool hasContext() const { return context_ != EGL_NO_CONTEXT; }
  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool holdsDisplay_ = false;  // counted among the display's users of this library
};

}  // namespace util
