// The maximum GPU frequency from the driver's node (under a temporary sysfs root), and the EGL
// current-context guard against Mesa's surfaceless EGL.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/GPUUtils.h"
#include "platform/FsRoot.h"
#include "platform/android/LogCapture.h"

namespace {

namespace fs = std::filesystem;

class GPUUtilsFrequency : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) /
            ("gpuutils_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys/class/kvsl/kvsl-3d0");
    lumagrid::platform::SetFsRoot(root_.string());
  }
  void TearDown() override {
    lumagrid::platform::SetFsRoot("");
    fs::remove_all(root_);
  }
  void WriteNode(const std::string& content) {
    std::ofstream(root_ / "sys/class/kvsl/kvsl-3d0/gpu_available_frequencies", std::ios::binary) << content;
  }
  fs::path root_;
};

TEST_F(GPUUtilsFrequency, LargestFirstWordOfEveryCompleteLine) {
  const struct {
    const char* content;
    uint32_t expected;
  } cases[] = {
      {"900000000 600000000 300000000\n", 900000000},
      {"300000000 900000000\n", 300000000},  // only the first word of a line counts
      {"100\n300\n200\n", 300},
      {"100\n300", 100},  // a line without its newline is not counted
      {"587000000", 0},   // no newline at all
      {"", 0},
      {"abc\n42\n", 42},
      {"99999999999999\n", 2147483647u},  // clamped like an int
      {"-1\n", 0xFFFFFFFFu},
  };
  lumagrid::platform::LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteNode(c.content);
    EXPECT_EQ(TRV::GPUUtils::GetMaxGPUFreq(), c.expected);
  }
  EXPECT_EQ(log.CountContaining("Could not read maximum GPU clock"), 0u);
}

TEST_F(GPUUtilsFrequency, MissingNodeGivesOneAndAnErrorLine) {
  lumagrid::platform::LogCapture log;
  EXPECT_EQ(TRV::GPUUtils::GetMaxGPUFreq(), 1u);
  EXPECT_TRUE(log.Contains("TRV", "GPUUtils: Could not read maximum GPU clock", 6));
}

// One surfaceless display with two pbuffer contexts.
class GPUUtilsEgl : public testing::Test {
 protected:
  void SetUp() override {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) != EGL_TRUE)
      GTEST_SKIP() << "no EGL display";
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint count = 0;
    ASSERT_EQ(eglChooseConfig(display_, configAttribs, &config_, 1, &count), EGL_TRUE);
    ASSERT_EQ(count, 1);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
    for (int i = 0; i < 2; ++i) {
      contexts_[i] = eglCreateContext(display_, config_, EGL_NO_CONTEXT, contextAttribs);
      surfaces_[i] = eglCreatePbufferSurface(display_, config_, pbufferAttribs);
      ASSERT_NE(contexts_[i], EGL_NO_CONTEXT);
      ASSERT_NE(surfaces_[i], EGL_NO_SURFACE);
    }
  }
  void TearDown() override {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    for (int i = 0; i < 2; ++i) {
      if (contexts_[i] != EGL_NO_CONTEXT) eglDestroyContext(display_, contexts_[i]);
      if (surfaces_[i] != EGL_NO_SURFACE) eglDestroySurface(display_, surfaces_[i]);
    }
    // The display stays initialised, as the utilities leave it: terminating it unloads Mesa's driver,
    // which the leak checker then reports for the allocations it still held.
  }
  void MakeCurrent(int i) {
    ASSERT_EQ(eglMakeCurrent(display_, surfaces_[i], surfaces_[i], contexts_[i]), EGL_TRUE);
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLConfig config_ = nullptr;
  EGLContext contexts_[2] = {EGL_NO_CONTEXT, EGL_NO_CONTEXT};
  EGLSurface surfaces_[2] = {EGL_NO_SURFACE, EGL_NO_SURFACE};
};

TEST_F(GPUUtilsEgl, GuardPutsTheCallersContextBack) {
  MakeCurrent(0);
  {
    TRV::GPUUtils::PushPopGPUGlCurrentContextInfo guard;
    EXPECT_TRUE(guard.armed());
    MakeCurrent(1);
    EXPECT_EQ(eglGetCurrentContext(), contexts_[1]);
  }
  EXPECT_EQ(eglGetCurrentContext(), contexts_[0]);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), surfaces_[0]);
  EXPECT_EQ(eglGetCurrentSurface(EGL_READ), surfaces_[0]);
  // Nothing changed inside: nothing to restore.
  {
    TRV::GPUUtils::PushPopGPUGlCurrentContextInfo guard;
  }
  EXPECT_EQ(eglGetCurrentContext(), contexts_[0]);
}

TEST_F(GPUUtilsEgl, GuardWithoutACurrentContextLeavesWhateverIsCurrent) {
  {
    TRV::GPUUtils::PushPopGPUGlCurrentContextInfo guard;
    EXPECT_FALSE(guard.armed());
    MakeCurrent(1);
  }
  // A restore would have made nothing current again.
  EXPECT_EQ(eglGetCurrentContext(), contexts_[1]);
}

TEST_F(GPUUtilsEgl, SetCurrentReportsWhetherTheStateNowMatches) {
  TRV::GPUUtils::GPUGlCurrentContextInfo info{display_, contexts_[1], surfaces_[1], surfaces_[1]};
  EXPECT_TRUE(TRV::GPUUtils::SetGPUGlCurrentContextInfo(info));
  EXPECT_EQ(eglGetCurrentContext(), contexts_[1]);

  lumagrid::platform::LogCapture log;
  // A surface handle EGL does not know: eglMakeCurrent fails and the state stays as it was.
  TRV::GPUUtils::GPUGlCurrentContextInfo bad{display_, contexts_[0], reinterpret_cast<EGLSurface>(0x1), reinterpret_cast<EGLSurface>(0x1)};
  EXPECT_FALSE(TRV::GPUUtils::SetGPUGlCurrentContextInfo(bad));
  EXPECT_EQ(log.CountContaining("SetGPUGlCurrentContextInfo: Failed to make context current: EGLError("), 1u);
  EXPECT_EQ(eglGetCurrentContext(), contexts_[1]);
}

}  // namespace
