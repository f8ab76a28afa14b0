// Seed inputs for the GPU-scope parser fuzz target, made with the stream writer: one well-formed chunk
// per version class and a few malformed ones. Byte 0 of an input selects the stream kind and the
// hardware type; the rest is the chunk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumagrid::testing {

std::vector<std::pair<std::string, std::vector<uint8_t>>> GpuScopeFuzzSeeds();

}  // namespace lumagrid::testing
