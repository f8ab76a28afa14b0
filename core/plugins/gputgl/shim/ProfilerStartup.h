// Start-up as the layer target offers it: the layer's part (LayerStartup.h) joined to the profiler core
// and the data source by the composition root (CompositionRoot.cpp).
#pragma once

#include "core/plugins/gputgl/shim/LayerStartup.h"
#include "profiler/include/tprofiler.h"

// The profiler core's log callback: its lines go to the Android log under the layer's tag.
void InAppTProfilerLog(tpLogLevel level, const char* tag, const char* message);
