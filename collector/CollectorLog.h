// Log helpers shared by the collector's sources.
#pragma once

#include "profiler/Logger.h"

namespace TRV {

inline constexpr const char* kCollectorTag = "GLESCollector";

#define COLLECTOR_LOG(level, ...) \
  ::CoreUtils::Logger::Get().WriteFormatted(::CoreUtils::level, ::TRV::kCollectorTag, __VA_ARGS__)

}  // namespace TRV
