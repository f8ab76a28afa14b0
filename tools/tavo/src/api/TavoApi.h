// The counter library's exported C interfaces: the live library (tavo_*) and the offline metric
// calculator (metricsapi_*). Plain records only; the class model stays behind them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVO_EXPORT __attribute__((visibility("default")))

typedef uint32_t TAVOMode;
enum {
  TAVOModeGL = 0,        // GL performance-monitor backend on a private EGL context
  TAVOModeRESERVED = 1,  // no backend
  TAVOModeKERNEL = 2,    // kernel-driver counters through the graphics support library
};

// Result codes of the tavo_* functions.
enum {
  TAVO_OK = 0,
  TAVO_BAD_ARGUMENT = -1,
  TAVO_FAILURE = -2,
  TAVO_NOT_CREATED = -3,
  TAVO_NOT_LISTED = -4,
  TAVO_NOT_SUPPORTED = -5,
  TAVO_WRONG_STATE = -7,
};

// One listed metric. The list tavo_ListAvailableMetrics returns, its records and their strings (the
// library's own copies) stay valid until tavo_Destroy: across re-selections, and also after a
// re-selection that failed to rebuild the library (a later tavo_Create lists anew, into a new list).
typedef struct TAVOMetric_struct {
  double value;             // last sampled value; 0 until then
  const char* name;         // display name
  const char* description;
  int id;                   // position in the list = the metric's id in the family profile
  const char* key;          // stable key ("METRIC_UNDEFINED" for a group label)
  int type;                 // 1 LABEL, 2 COUNT, 3 RATE, 4 PERCENT, else 0
  int status;               // 0 AVAILABLE, 1 UNAVAILABLE, 2 SELECTED, 3 ERROR, 4 INVALID, 5 LABEL
  uint8_t reserved[16];     // zero
} TAVOMetric_struct;

// Backend information. The seven strings are the library's copies; they stay valid until the next
// tavo_Info or tavo_Destroy, whichever comes first, and outlive re-selections.
typedef struct TAVOInfo_struct {
  const char* backendInfo;
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* shadingLanguageVersion;
  const char* extensions;
  const char* deviceName;
  uint32_t mode;
  uint32_t blockingPipe;
} TAVOInfo_struct;

// A block of the offline calculator's handle; it and its name stay valid until metricsapi_destroy of
// the handle.
typedef struct TAVOBlock_struct {
  uint32_t id;              // block id in the handle's numbering
  const char* name;
  uint32_t numCountables;
  uint32_t numCounters;     // physical counters (0 for the default blocks)
  void* reserved[2];        // null
} TAVOBlock_struct;

// A countable a metric needs; the caller fills value (and valid) before asking for a metric value. The
// name and block the calculator fills in stay valid until metricsapi_destroy of the handle.
typedef struct TAVOCountable_struct {
  double value;
  uint32_t id;              // hardware id within its block
  const char* name;         // "" where the catalogue has none
  double rangeMin;
  double rangeMax;
  TAVOBlock_struct* block;  // within the handle's block list; block->id is the counter group
  uint32_t temporary;       // 1 for a workaround countable
  uint8_t reserved[8];
  uint8_t valid;            // the caller's: set for the countables it found values for
} TAVOCountable_struct;

// The live library.
TAVO_EXPORT int tavo_Create(uint32_t mode, uint32_t* version);
TAVO_EXPORT void tavo_Destroy(void);
TAVO_EXPORT int tavo_Info(TAVOInfo_struct* info);
TAVO_EXPORT TAVOMetric_struct** tavo_ListAvailableMetrics(int* count);
TAVO_EXPORT int tavo_SelectMetrics(const TAVOMetric_struct** metrics, int n);
TAVO_EXPORT int tavo_SelectMetricsOnly(const TAVOMetric_struct** metrics, int n);
TAVO_EXPORT int tavo_SelectMetricsByID(const int* ids, int n);
TAVO_EXPORT int tavo_SelectMetricsOnlyByID(const int* ids, int n);
TAVO_EXPORT int tavo_SelectMetricsByName(const char** names, int* idsOut, int n);
TAVO_EXPORT int tavo_SelectMetricsOnlyByName(const char** names, int* idsOut, int n);
TAVO_EXPORT int tavo_Sample(double* time, double* dt);
// -1 for an interval that is NaN or infinite, before anything else.
TAVO_EXPORT int tavo_SampleInterval(double* time, double* dt, double interval);
TAVO_EXPORT int tavo_Reset(uint32_t n);
TAVO_EXPORT int tavo_set_ExternalVSLHandle(void* handle);
TAVO_EXPORT void tavo_set_TAVOContext_MaxGpuFreq(uint32_t frequency);
TAVO_EXPORT int tavo_get_KVSLMapped_BlockId(int glBlockIndex, uint32_t* kernelGroupOut);
TAVO_EXPORT int tavo_get_GLMapped_BlockId(uint32_t kernelGroup, uint32_t* glBlockIndexOut);

// The offline metric calculator. metricsapi_init refuses (-1) a null handle, a device it does not know
// and a maximum GPU frequency that is not positive. The value functions read in[0..n-1] only when n is
// the metric's number of inputs: -2.0 no such metric, -3.0 null in, -4.0 n < 1, -1.0 another count.
// The countable functions write out[0..count-1], so out must hold as many records as a call without
// out reported; a null handle, an unknown index or key gives -1 and a count of 0.
TAVO_EXPORT int metricsapi_init(const char* deviceName, uint32_t* version, int maxGpuFreq, uint32_t mode,
                                void** handle);
TAVO_EXPORT void metricsapi_destroy(void* handle);
TAVO_EXPORT int metricsapi_GetCountablesForMetric(void* handle, int metricIndex, TAVOCountable_struct* out,
                                                  int* count);
TAVO_EXPORT int metricsapi_GetCountablesForMetricByKey(void* handle, const char* key, TAVOCountable_struct* out,
                                                       uint32_t* count);
TAVO_EXPORT double metricsapi_GetMetricValue(void* handle, int metricIndex, const TAVOCountable_struct* in, int n,
                                             double dt);
TAVO_EXPORT double metricsapi_GetMetricValueByKey(void* handle, const char* key, const TAVOCountable_struct* in,
                                                  int n, double dt);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(TAVOMetric_struct) == 64, "a listed metric record is 64 bytes");
#endif
