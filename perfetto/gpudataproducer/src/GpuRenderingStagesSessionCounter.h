// The data source's name for the layer's GPU-scope session gate: the data source class derives from it,
// so the count of outstanding stops is also reachable as its own static member.
#pragma once

#include "core/plugins/gputgl/shim/GpuScopeSessionGate.h"

using GpuRenderingStagesSessionCounter = GpuScopeSessionGate;
