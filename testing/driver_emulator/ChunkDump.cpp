/*
 * Saves a finished chunk to disk as a pair of files, a text description and the raw bytes, that
 * share one base name. DumpChunk builds the name from the process id, the caller's sequence number
 * and the monitor kind, then writes both through WriteFile. The sequence and failure counters are
 * process-wide atomics.
 */
#include "testing/driver_emulator/ChunkDump.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testing/driver_emulator/EmulatorLog.h"

namespace lumagrid::emulator {
namespace {

std::atomic<uint32_t> g_sequence{0};
std::atomic<uint32_t> g_failed{0};

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    EmuLog(kLogWarn, "chunk dump: cannot create %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Saved before fclose, which can overwrite errno. Closing also flushes buffered data, so a
  // failure there counts as a failed write.
  int writeErrno = errno;
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    EmuLog(kLogWarn, "chunk dump: cannot write %s: %s", path.c_str(), std::strerror(written ? errno : writeErrno));
    return false;
  }
  return true;
}

// The fixed parts fit the buffer even with the widest numbers; the pass counts have no such limit
// and go straight to the string. Two runs with 1 and 3 passes give "runs 2" and "render_passes 1
// 3".
std::string Describe(const ChunkFacts& f) {
  char line[160];
  std::string text;
  std::snprintf(line, sizeof line, "kind %s\nmonitor %#llx\nobject %#llx\nversion %u\nruns %zu\nrender_passes",
                f.queueMonitor ? "queue" : "cmd", static_cast<unsigned long long>(f.monitor),
                static_cast<unsigned long long>(f.object), f.version, f.renderPasses.size());
  text += line;
  for (uint32_t passes : f.renderPasses) text += ' ' + std::to_string(passes);
  std::snprintf(line, sizeof line, "\nsubmitted_us %llu\ncompleted_us %llu\n",
                static_cast<unsigned long long>(f.submittedMicros), static_cast<unsigned long long>(f.completedMicros));
  return text + line;
}

}  // namespace

// Numbers start at 1. Relaxed order is enough, as only the atomic increment matters.
uint32_t NextChunkSequence() { return g_sequence.fetch_add(1, std::memory_order_relaxed) + 1; }

bool DumpChunk(const std::string& dir, uint32_t sequence, const ChunkFacts& facts, const std::vector<uint8_t>& bytes) {
  char name[96];
  std::snprintf(name, sizeof name, "/chunk-%ld-%06u-%s", static_cast<long>(getpid()), sequence,
                facts.queueMonitor ? "queue" : "cmd");
  // The name brings its own slash: process 1234, sequence 7, queue monitor gives
  // dir/chunk-1234-000007-queue.
  const std::string base = dir + name;
  const std::string text = Describe(facts);
  // The facts first: a reader that finds the chunk finds what goes with it.
  bool ok = WriteFile(base + ".txt", text.data(), text.size()) && WriteFile(base + ".bin", bytes.data(), bytes.size());
  // Counts once per chunk: if the text file fails, the binary one is not attempted.
  if (!ok) g_failed.fetch_add(1, std::memory_order_relaxed);
  return ok;
}

uint32_t FailedDumpCount() { return g_failed.load(std::memory_order_relaxed); }

uint64_t TimeOfDayMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace lumagrid::emulator
