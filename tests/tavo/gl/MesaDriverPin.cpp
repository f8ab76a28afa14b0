// Mesa unloads its driver when the last display is terminated, and the driver keeps a small
// allocation only its own static data points at. Under the leak checker that allocation then looks
// lost although it is not ours. Loading the driver once and keeping it loaded (as a real application
// does for its lifetime) keeps it reachable, so every real leak still counts.
#include <EGL/egl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>

namespace {

int PinDriver(struct dl_phdr_info* info, size_t, void*) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return 0;
}

class MesaDriverPin : public ::testing::Environment {
 public:
  void SetUp() override {
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) != EGL_TRUE) return;
    dl_iterate_phdr(PinDriver, nullptr);
    eglTerminate(display);
  }
};

const ::testing::Environment* const kPin = ::testing::AddGlobalTestEnvironment(new MesaDriverPin);

}  // namespace
