// The model number and hardware type of renderer strings, at the edges of every range.
#include <gtest/gtest.h>

#include <string>

#include "gpuscope/GPUUtils.h"

namespace {

// The type does not simply rise with the model number, since 800 and above fall back to type 4.
// Type 0 is ambiguous on its own: it covers models such as 123 and 299 as well as strings that
// yield no model, and only the model number 0 tells them apart.
TEST(GPUUtilsHardwareType, ModelAndTypeAtRangeEdges) {
  const struct {
    const char* renderer;
    uint32_t model;
    uint32_t type;
  } cases[] = {
      {"Corvane (TM) 123", 123, 0},
      {"Corvane (TM) 299", 299, 0},
      {"Corvane (TM) 300", 300, 1},
      {"Corvane (TM) 399", 399, 1},
      {"Corvane (TM) 400", 400, 2},
      {"Corvane (TM) 499", 499, 2},
      {"Corvane (TM) 500", 500, 3},
      {"Corvane (TM) 599", 599, 3},
      {"Corvane (TM) 600", 600, 4},
      {"Corvane (TM) 699", 699, 4},
      {"Corvane (TM) 700", 700, 5},
      {"Corvane (TM) 799", 799, 5},
      {"Corvane (TM) 800", 800, 4},
      {"Corvane (TM) 0640", 640, 4},
      {"Corvane (TM) 2147483647", 2147483647u, 4},
      {"Corvane (TM) 2147483648", 0, 0},            // beyond a signed 32-bit number
      {"Corvane (TM) 99999999999999999999999", 0, 0},  // beyond any integer
      {"Corvane (TM) 640 rev 2", 0, 0},
      {"Corvane (TM) ", 0, 0},
      {"Other (TM) 640", 0, 0},
      {" Corvane (TM) 640", 0, 0},
      {"", 0, 0},
  };
  // Leading zeros are read as decimal, so 0640 gives 640, not octal 416. Text after the number or
  // a space before the name voids the whole string.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renderer);
    EXPECT_EQ(GPUUtils::GetGPUModel(c.renderer), c.model);
    EXPECT_EQ(GPUUtils::DetermineHardwareType(c.renderer), c.type);
  }
}

}  // namespace
