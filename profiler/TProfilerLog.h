// Log helpers of the profiler core: every line carries the component "TProfilerInterface".
#pragma once

#include "profiler/Logger.h"

namespace TProfiler {

inline constexpr const char* kInterfaceTag = "TProfilerInterface";

#define TPROFILER_LOG(level, ...) \
  ::CoreUtils::Logger::Get().WriteFormatted(::CoreUtils::level, ::TProfiler::kInterfaceTag, __VA_ARGS__)

}  // namespace TProfiler
