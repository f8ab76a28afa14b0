// Process-wide initialisation of the client library. Only the system backend exists here; it is the
// emulated service of TraceService.h.
#pragma once

#include <cstdint>

namespace perfetto {

enum BackendType : uint32_t {
  kUnspecifiedBackend = 0,
  kSystemBackend = 1u << 1,
};

struct TracingInitArgs {
  uint32_t backends = 0;
};

class Tracing {
 public:
  // Once per process; later calls do nothing. Starts the session the environment asks for.
  static void Initialize(const TracingInitArgs& args);
};

}  // namespace perfetto
