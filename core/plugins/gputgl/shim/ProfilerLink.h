// What start-up asks of the profiler core and the render-stages data source. Both sit above the layer's
// own library, which therefore never calls them directly: the layer target's composition root binds
// them before the first instance creation. Unbound (a program built on the layer's library alone),
// start-up runs the layer's part only, as with no in-process profiler.
#pragma once

#include <cstdint>

struct ProfilerLink {
  // Starts the profiler core, its lines going to the layer's log. False when it failed, which it has
  // logged.
  bool (*startCore)() = nullptr;
  // Selects process `pid` in the profiler (waiting at most `timeoutMs`) and starts a rendering-stages
  // trace of it; true when both succeeded. A failed selection is logged.
  bool (*selectAndStartTrace)(int32_t pid, int32_t timeoutMs) = nullptr;
  // Registers the data source under `name` and starts its threads.
  void (*registerDataSource)(const char* name) = nullptr;
};

// Once, before any instance creation (the composition root does it while the library loads).
void BindProfiler(const ProfilerLink& link);

// The bound link; every member null until then.
const ProfilerLink& BoundProfiler();
