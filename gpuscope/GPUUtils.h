// The GPU model number and the parsers' hardware type, derived from a renderer string.
#pragma once

#include <cstdint>
#include <string>

namespace GPUUtils {

// 0 no model or family 2; 1 family 3; 2 family 4; 3 family 5; 4 family 6 and every model of 800 or
// above; 5 models 700 to 799.
using HardwareType = uint32_t;

// The model number of a renderer string that is the brand prefix followed by digits and nothing else;
// 0 for any other string, and for a number too large for a signed 32-bit integer.
uint32_t GetGPUModel(const std::string& renderer);
HardwareType DetermineHardwareType(const std::string& renderer);

}  // namespace GPUUtils
