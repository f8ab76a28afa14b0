// The GL backend on the machine's real EGL and GL (Mesa, surfaceless): its own context, the GL
// strings, and a driver without the performance-monitor extension.
#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/tavo/src/gl/GLPerformanceMonitor.h"

#include <GLES2/gl2.h>  // after our headers

namespace {

bool DefaultDisplayInitialised() {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  const bool initialised = eglQueryString(display, EGL_VERSION) != nullptr;
  eglGetError();
  return initialised;
}

TEST(GLRealContext, MakesItsContextCurrentAndReadsTheDriversStrings) {
  gl::PerformanceMonitor monitor;
  ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  ASSERT_TRUE(monitor.functions().hasCore());
  // Mesa's renderer is no model of the table.
  EXPECT_FALSE(monitor.getDeviceId().isValid());
  EXPECT_STREQ(monitor.getType(), "OPENGL");

  TAVOInfo_struct info{};
  ASSERT_EQ(monitor.getInfo(&info), 0);
  EXPECT_STREQ(info.backendInfo, "Unsupported");
  EXPECT_STRNE(info.vendor, "");
  EXPECT_NE(std::string(info.renderer).find("llvmpipe"), std::string::npos) << info.renderer;
  EXPECT_NE(std::string(info.version).find("OpenGL ES"), std::string::npos) << info.version;
  EXPECT_STRNE(info.shadingLanguageVersion, "");
  EXPECT_NE(std::string(info.extensions).find("GL_OES_"), std::string::npos);
  EXPECT_STREQ(info.deviceName, "INVALID");
  EXPECT_EQ(monitor.getInfo(nullptr), TAVO_BAD_ARGUMENT);
}

TEST(GLRealContext, WithoutTheExtensionThereAreNoBlocksEvenWhereTheDriverHasStubs) {
  gl::PerformanceMonitor monitor;
  ASSERT_TRUE(monitor.functions().hasCore());
  ASSERT_FALSE(gl::HasExtension(reinterpret_cast<const char*>(monitor.functions().glGetString(GL_EXTENSIONS)),
                                gl::kPerfMonitorExtension));
  // Mesa hands out entry points for the extension's names all the same; they are not taken.
  EXPECT_NE(eglGetProcAddress("glGetPerfMonitorGroupsAMD"), nullptr);
  EXPECT_FALSE(monitor.functions().hasPerfMonitor());
  EXPECT_TRUE(monitor.queryResources());
  EXPECT_EQ(monitor.numBlocks(), 0u);
  // Profiling and measuring without counters stays harmless and falls back to the CPU clock.
  monitor.determineSampleTimeSource();
  EXPECT_EQ(monitor.getTimeSource(), core::PerformanceMonitor::kTimeCpu);
  EXPECT_TRUE(monitor.beginProfiling());
  EXPECT_GE(monitor.acquireMeasurement(), 0.0);
  EXPECT_EQ(monitor.glMonitor(), 0u);
}

// The default display is shared by the process: it is terminated only when this library initialised it.
TEST(GLRealContext, TerminatesTheDisplayOnlyWhenItInitialisedIt) {
  struct Case {
    bool initialisedByApplication;
    bool initialisedAfterDestruction;
  };
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.initialisedByApplication);
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (c.initialisedByApplication) {
      ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
    }
    {
      gl::PerformanceMonitor first;
      gl::PerformanceMonitor second;  // a second user of the same display keeps it alive for the first
      EXPECT_TRUE(DefaultDisplayInitialised());
    }
    EXPECT_EQ(DefaultDisplayInitialised(), c.initialisedAfterDestruction);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    if (c.initialisedByApplication) eglTerminate(display);
  }
}

TEST(GLRealContext, LeavesAContextTheCallerMadeCurrentAlone) {
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  ASSERT_TRUE(eglChooseConfig(display, configAttributes, &config, 1, &n));
  const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext mine = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
  ASSERT_NE(mine, EGL_NO_CONTEXT);
  {
    gl::PerformanceMonitor monitor;
    EXPECT_NE(eglGetCurrentContext(), mine);
    ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, mine));
  }
  EXPECT_EQ(eglGetCurrentContext(), mine);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, mine);
  eglTerminate(display);
}

TEST(GLExtensions, MatchesOnlyWholeWords) {
  struct Case {
    const char* list;
    bool found;
  };
  const Case cases[] = {
      {"GL_AMD_performance_monitor", true},
      {"GL_A GL_AMD_performance_monitor GL_B", true},
      {"  GL_AMD_performance_monitor  ", true},
      {"GL_AMD_performance_monitor_2 GL_X", false},
      {"XGL_AMD_performance_monitor", false},
      {"GL_AMD_performance", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gl::HasExtension(c.list, gl::kPerfMonitorExtension), c.found) << (c.list ? c.list : "(null)");
  }
}

}  // namespace
