#include "core/plugins/gputgl/shim/ProfilerLink.h"

namespace {

// Constant-initialised: valid before the composition root's constructor binds it. Written once before
// any thread of ours exists, read only after.
ProfilerLink g_profilerLink;

}  // namespace

void BindProfiler(const ProfilerLink& link) { g_profilerLink = link; }

const ProfilerLink& BoundProfiler() { return g_profilerLink; }
