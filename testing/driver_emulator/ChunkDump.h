// Copies of the chunks the emulator hands out, for tests that check everything a whole program
// produced. With LUMAGRID_EMULATOR_DUMP_DIR set, every chunk read from a monitor is written into that
// directory as
//   chunk-<pid>-<sequence>-<kind>.bin   the chunk's bytes as the caller received them
//   chunk-<pid>-<sequence>-<kind>.txt   what the emulator knew of it, one "key value" line each:
//     monitor <handle>, object <command buffer or queue>, version <stream version>, runs <count>,
//     render_passes <per run, space separated>, submitted_us <time of day of the first submission>,
//     completed_us <time of day at which every submission was seen complete>
// where kind is "cmd" or "queue" and sequence counts the process's chunks from 1 in hand-out order.
// A file that cannot be written is logged; the chunk is handed out all the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumagrid::emulator {

struct ChunkFacts {
  bool queueMonitor = false;
  uint64_t monitor = 0;
  uint64_t object = 0;
  uint32_t version = 0;
  std::vector<uint32_t> renderPasses;  // per run the chunk describes
  uint64_t submittedMicros = 0;
  uint64_t completedMicros = 0;
};

// The next sequence number (from 1); taken while the chunk is handed out, so the numbers follow the
// order of the reads.
uint32_t NextChunkSequence();

// Writes both files into dir; false (and a log line) when either could not be written.
bool DumpChunk(const std::string& dir, uint32_t sequence, const ChunkFacts& facts, const std::vector<uint8_t>& bytes);

// How many dumps failed in this process.
uint32_t FailedDumpCount();

// Time of day in microseconds, the clock of the submission window.
uint64_t TimeOfDayMicros();

}  // namespace lumagrid::emulator
