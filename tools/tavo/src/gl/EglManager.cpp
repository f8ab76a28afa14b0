#include "tools/tavo/src/gl/EglManager.h"

namespace util {
namespace {

// The default display is shared by the whole process: it is terminated only when this library
// initialised it and the last of the library's contexts on it is gone, never under another user.
int g_displayUsers = 0;
bool g_weInitialisedDisplay = false;

constexpr int kMaxDrainedErrors = 64;

void DrainEglErrors() {
  for (int i = 0; i < kMaxDrainedErrors && eglGetError() != EGL_SUCCESS; ++i) {
  }
}

}  // namespace

EglManager::~EglManager() { deleteContext(); }

bool EglManager::createContext() {
  if (context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_) return true;

  if (display_ == EGL_NO_DISPLAY) {
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    DrainEglErrors();
    if (display_ == EGL_NO_DISPLAY) return false;
  }
  if (!holdsDisplay_) {
    // An initialised display answers its version; an uninitialised one reports EGL_NOT_INITIALIZED.
    const bool initialised = eglQueryString(display_, EGL_VERSION) != nullptr;
    DrainEglErrors();
    if (!initialised) {
      const EGLBoolean ok = eglInitialize(display_, nullptr, nullptr);
      DrainEglErrors();
      if (ok != EGL_TRUE) return false;
      g_weInitialisedDisplay = true;
    }
    ++g_displayUsers;
    holdsDisplay_ = true;
  }

  static const EGLint kConfigAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                             EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint numConfigs = 0;
  const EGLBoolean chosen = eglChooseConfig(display_, kConfigAttributes, &config, 1, &numConfigs);
  DrainEglErrors();
  if (chosen != EGL_TRUE || numConfigs < 1) return false;

  if (surface_ == EGL_NO_SURFACE) {
    static const EGLint kSurfaceAttributes[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, kSurfaceAttributes);
    DrainEglErrors();
    if (surface_ == EGL_NO_SURFACE) return false;
  }
  if (context_ == EGL_NO_CONTEXT) {
    static const EGLint kContextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, kContextAttributes);
    DrainEglErrors();
    if (context_ == EGL_NO_CONTEXT) return false;
  }
  const EGLBoolean current = eglMakeCurrent(display_, surface_, surface_, context_);
  DrainEglErrors();
  return current == EGL_TRUE;
}

void EglManager::deleteContext() {
  if (display_ == EGL_NO_DISPLAY) return;
  // Only our own context is released: the thread may have made the caller's current meanwhile.
  if (context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_) {
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    DrainEglErrors();
  }
  if (context_ != EGL_NO_CONTEXT) {
    eglDestroyContext(display_, context_);
    DrainEglErrors();
  }
  if (surface_ != EGL_NO_SURFACE) {
    eglDestroySurface(display_, surface_);
    DrainEglErrors();
  }
  if (holdsDisplay_ && --g_displayUsers == 0 && g_weInitialisedDisplay) {
    eglTerminate(display_);
    DrainEglErrors();
    g_weInitialisedDisplay = false;
  }
  display_ = EGL_NO_DISPLAY;
  surface_ = EGL_NO_SURFACE;
  context_ = EGL_NO_CONTEXT;
  holdsDisplay_ = false;
}

}  // namespace util
