#include "core/plugins/gputgl/shim/TglAsymmetricFence.h"

#include <errno.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/android/properties.h"

#if defined(__SANITIZE_THREAD__)
#define TGL_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TGL_THREAD_CHECKER 1
#endif
#endif

namespace {

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// An application's system-call filter lets membarrier through only from Android 10 (API level 29) on;
// before that the call would end the traced process, so it is not made at all.
[[maybe_unused]] bool FilterAllowsMembarrier() {
#if defined(__ANDROID__)
  char sdk[PROP_VALUE_MAX] = {};
  return __system_property_get("ro.build.version.sdk", sdk) > 0 && std::atoi(sdk) >= 29;
#else
  return true;
#endif
}

bool Register() {
#if defined(TGL_THREAD_CHECKER)
  return false;
#else
  if (!FilterAllowsMembarrier()) return false;
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
#endif
}

}  // namespace

bool TglAsymmetricFenceAvailable() {
  static const bool available = Register();
  return available;
}

bool TglAsymmetricFenceHeavy() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return true;
  // The registration belongs to the address space: a child forked after it may not have it. Registering
  // again is harmless where it holds.
  return errno == EPERM && Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
         Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}
