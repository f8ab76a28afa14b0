/*
 * Runs start-up under a once flag: the first caller's arguments count, and callers arriving
 * meanwhile wait until the environment's session has been dealt with.
 */
#include "platform/perfetto/Tracing.h"

#include <mutex>

#include "platform/perfetto/Logging.h"
#include "platform/perfetto/TraceService.h"

namespace perfetto {

void Tracing::Initialize(const TracingInitArgs& args) {
  static std::once_flag once;
  std::call_once(once, [&args] {
    if ((args.backends & kSystemBackend) == 0) {
      PERFETTO_LOG("Tracing initialised without the system backend; using it anyway");
    }
    lumagrid::platform::TraceService::Get().StartSessionFromEnvironment();
  });
}

}  // namespace perfetto
