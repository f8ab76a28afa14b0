// Small ids shared by the counter model, the backends and the metric framework.
#pragma once

#include <stdint.h>

#include "tools/tavo/src/api/TavoApi.h"  // TAVOMode: GL or kernel numbering of blocks

namespace core {

typedef uint32_t BlockID;      // GL group index (GL numbering) or kernel counter group (kernel numbering)
typedef uint32_t CountableID;  // a countable's id within its block
typedef uint32_t MetricID;     // a metric's index in its family profile

}  // namespace core
