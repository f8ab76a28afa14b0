// Fuzz entry for the collector's frame and token handling: the bytes a layer or a GL ES driver shim
// sends, through a connection's own receive loop (frames, tokens spanning frames, every token handler)
// into the delegate calls and capture buffers, which a core-like delegate scrapes and checks.
//
// Input: byte 0 sets the core's behaviour (bits 0 and 1: the capture flags it starts with when a process
// connects; bit 2: verbose; bit 3: scrape when a capture finishes; bit 4: scrape at every capability
// word; bits 5 to 7: the capture mode); the rest is the peer's byte stream.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/CollectorHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint32_t kModes[] = {0, 1, 5, 6, 7, 2, 3, 0xFFFFFFFFu};
  lumagrid::fuzz::CoreLikeDelegate::Control control;
  control.captureFlags = data[0] & 3u;
  control.verbose = (data[0] & 4u) != 0;
  control.scrapeWhenFinished = (data[0] & 8u) != 0;
  control.scrapeOnCapability = (data[0] & 16u) != 0;
  control.captureMode = kModes[data[0] >> 5];
  lumagrid::fuzz::CollectorRun run(control);
  if (!run.RunPeer(data + 1, size - 1)) return 0;
  for (uint32_t pid : run.Delegate().Connected()) run.Collector().EndCapture(pid);
  run.ScrapeAll();
  return 0;
}
