// Fuzz entry for a saved capture file read back for replay: the collector's own replay (the file's
// capture header, then every token through the token handlers as if a process had sent them), on the
// caller's thread, with a core-like delegate that scrapes and checks the capture buffers it is handed.
//
// Input: byte 0 sets the core's behaviour (bit 0: scrape at every capability word, as a core that
// drains the buffer while the replay runs; bit 1: start a GPU-scope capture when the replay connects);
// the rest is the file.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/CollectorHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static lumagrid::fuzz::MemoryFile* file = new lumagrid::fuzz::MemoryFile;
  if (!file->Set(data + 1, size - 1)) return 0;
  lumagrid::fuzz::CoreLikeDelegate::Control control;
  control.scrapeOnCapability = (data[0] & 1u) != 0;
  control.captureFlags = (data[0] & 2u) != 0 ? 1u : 0u;
  control.scrapeWhenFinished = true;
  lumagrid::fuzz::CollectorRun run(control);
  run.Collector().ReplaySavedCapture(file->Path(), "replay");
  run.ScrapeAll();
  return 0;
}
