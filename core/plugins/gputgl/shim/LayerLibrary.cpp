// Load and unload of libVkLayer_lumagrid.so. Only the shared library has these: tests that link the
// static libraries get neither.
#include <dlfcn.h>

#include "core/plugins/gputgl/shim/TGLConnection.h"

namespace {

// Runs before every other constructor of the library. The layer's threads and the pointers it hands
// out must outlive any vkDestroyInstance, so the library pins itself: opened again with no-delete, it
// is never unloaded.
__attribute__((constructor(101))) void onLoadLibrary() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&onLoadLibrary), &info) == 0 || info.dli_fname == nullptr) return;
  // glibc refuses RTLD_NODELETE on its own ("invalid mode").
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
}

__attribute__((destructor)) void onUnloadLibrary() { TGLConnection::Destroy(); }

}  // namespace
