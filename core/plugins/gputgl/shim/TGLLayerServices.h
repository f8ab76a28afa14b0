// Joins the state cache and the GPU-scope monitor sets to the rest of the layer: the driver's queue
// clock control, the devices' monitor sets and the stream server. Both keep these behind small seams
// so that their tests can run against recorders; start-up installs the real ones once.
#pragma once

#include "core/plugins/gputgl/shim/TGLStateCache.h"

// The state cache's device operations as the running layer performs them.
TGLStateCache::DeviceOps TGLLayerDeviceOps();
// Installs those operations in the state cache and the stream server as the monitor sets' sender.
void InstallLayerServices();
