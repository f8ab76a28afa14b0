/* Compiles the public header as C: its _Static_asserts check the layout here, and the values below let
 * the C++ side confirm that both languages agree. */
#include "profiler/include/tprofiler.h"

size_t lumagrid_tpConfigSizeC(void) { return sizeof(tpConfig); }
size_t lumagrid_tpConfigSyncOffsetC(void) { return offsetof(tpConfig, synchronousProcessing); }
