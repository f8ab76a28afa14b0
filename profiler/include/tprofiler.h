/* Public C interface of the profiler: the records and enumerations that clients compile against.
 * Plain C, fixed layouts; the checked sizes and offsets below are the layout clients rely on. */
#ifndef LUMAGRID_TPROFILER_H
#define LUMAGRID_TPROFILER_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t tpResult;
enum {
  tpResultSuccess = 0,
  tpResultTimeout = 1,
  tpResultInvalidArgument = 2,
  tpResultInvalidState = 3,
  tpResultError = 4
};

typedef uint32_t tpLogLevel;
enum {
  tpLogLevelInfo = 0,
  tpLogLevelWarning = 1,
  tpLogLevelError = 2
};

/* Called on whichever thread logged; component and message are valid only during the call. */
typedef void (*tpLogCallback)(tpLogLevel level, const char* component, const char* message);

typedef struct tpConfig {
  tpLogCallback logCallback; /* null: lines go to the Android log with the tag "TProfiler" */
  bool synchronousProcessing; /* false: captured data is converted as it arrives */
} tpConfig;

#ifdef __cplusplus
#define TPROFILER_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TPROFILER_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TPROFILER_STATIC_ASSERT(sizeof(tpResult) == 4, "tpResult is a u32");
TPROFILER_STATIC_ASSERT(sizeof(tpLogLevel) == 4, "tpLogLevel is a u32");
TPROFILER_STATIC_ASSERT(sizeof(bool) == 1, "bool fields are one byte");
TPROFILER_STATIC_ASSERT(sizeof(tpLogCallback) == 8, "function pointers are 64 bits");
TPROFILER_STATIC_ASSERT(offsetof(tpConfig, logCallback) == 0, "tpConfig.logCallback");
TPROFILER_STATIC_ASSERT(offsetof(tpConfig, synchronousProcessing) == 8, "tpConfig.synchronousProcessing");
TPROFILER_STATIC_ASSERT(sizeof(tpConfig) == 16, "tpConfig size");

#ifdef __cplusplus
}
#endif

#endif /* LUMAGRID_TPROFILER_H */
