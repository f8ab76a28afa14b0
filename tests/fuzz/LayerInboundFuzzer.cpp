// Fuzz entry for the layer's inbound tokens: the bytes a TSTREAM client sends to the layer's stream
// server, through the server's own receive loop and token handlers into the state cache and the
// devices' GPU-scope monitor sets, with the reads split where the input says.
//
// Input: byte 0 sets the layer up (bit 0: the driver offers the GPU scope; bits 1 and 2: devices A and
// B were created through the layer; bit 3: the driver offers queue clock control); byte 1 seeds the
// read splits (0: every read returns all it asks for); the rest is the client's byte stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/plugins/gputgl/shim/DvxSocket.h"
#include "core/plugins/gputgl/shim/TGLConnection.h"
#include "core/plugins/gputgl/shim/TGLGpuScope.h"
#include "core/plugins/gputgl/shim/TGLLayerServices.h"
#include "core/plugins/gputgl/shim/TGLStateCache.h"
#include "core/plugins/gputgl/shim/TglCaptureRequest.h"

namespace {

const VkDevice kDevices[] = {reinterpret_cast<VkDevice>(uintptr_t{0x1000}),
                             reinterpret_cast<VkDevice>(uintptr_t{0x2000})};

// The client's bytes as the socket would deliver them. A read that asks for everything (the header)
// gets it or, when the stream ends first, an error; a partial read gets the next piece of a split plan
// drawn from the seed, now and then a receive time-out instead.
struct SplitStream {
  SplitStream(const uint8_t* bytes, size_t n, uint8_t splitSeed)
      : data(bytes), size(n), split(splitSeed != 0), state(splitSeed) {}

  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool split;
  uint32_t state;
  bool timedOut = false;

  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }

  static uint32_t Read(void* self, void* buffer, uint32_t n, bool all) {
    auto* s = static_cast<SplitStream*>(self);
    const size_t left = s->size - s->at;
    if (n == 0) return 0;
    if (left == 0) return DvxSocket::kError;
    size_t take = n;
    if (all) {
      if (left < n) {
        s->at = s->size;
        return DvxSocket::kError;
      }
    } else if (s->split) {
      const uint32_t r = s->Next();
      if (!s->timedOut && r % 8 == 0) {
        s->timedOut = true;
        return 0;
      }
      s->timedOut = false;
      take = 1 + r % 16;
    }
    if (take > n) take = n;
    if (take > left) take = left;
    std::memcpy(buffer, s->data + s->at, take);
    s->at += take;
    return static_cast<uint32_t>(take);
  }
};

bool Installed() {
  InstallLayerServices();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = Installed();
  (void)installed;
  if (size < 2) return 0;
  const uint8_t setup = data[0];
  TGLStateCache* cache = TGLStateCache::GetCache();
  cache->SetGpuScopeSupported((setup & 1) != 0);
  cache->SetDcvsControl((setup & 8) != 0);
  for (int i = 0; i < 2; ++i) {
    if ((setup & (2 << i)) == 0) continue;
    cache->RegisterDevice(kDevices[i]);
    TGLGpuScope::GetGpuScope(kDevices[i]);
  }
  cache->OnConnected();

  SplitStream stream(data + 2, size - 2, data[1]);
  TGLConnection::ServeReader(&SplitStream::Read, &stream);

  // Without the driver's GPU-scope functions, an enable request must change nothing.
  if ((setup & 1) == 0 && TglShimEntry::startCaptureRequested.load()) abort();

  // The next input finds the layer as it was before this one.
  cache->StopCaptureImmediate();
  cache->GpuScopeAPIEnable(false);
  cache->GpuScopeAPISetMode(0);
  cache->SetFrameDelimiters(0);
  cache->OnDisconnected();
  for (VkDevice device : kDevices) {
    TGLGpuScope::DestroyGpuScope(device);
    cache->UnregisterDevice(device);
  }
  TglShimEntry::startCaptureRequested.store(false);
  return 0;
}
