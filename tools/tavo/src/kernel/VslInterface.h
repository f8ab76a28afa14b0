// The graphics support library's entry points as the kernel backend calls them. The library is the
// GPU driver's, loaded at run time and bound by name; only the calls below and the fields we read are
// relied on.
#pragma once

#include <stdint.h>

extern "C" {

// One counter of a multi-read: the caller fills group and countable, the library fills value.
struct vsl_perfcounter_read_group {
  uint32_t groupid;
  uint32_t countable;
  uint64_t value;
};

typedef int (*PFN_vsl_library_open)(int flags);
typedef uint32_t (*PFN_vsl_device_open)(uint32_t index, uint32_t flags);
typedef uint32_t (*PFN_vsl_context_create)(uint32_t device, uint32_t flags, uint32_t kind);
typedef int (*PFN_vsl_device_getinfo)(uint32_t device, void* info);
typedef int (*PFN_vsl_perfcounter_select)(uint32_t device, uint32_t context, uint32_t count, uint32_t* groups,
                                          uint32_t* countables, uint32_t* out1, uint32_t* out2);
typedef int (*PFN_vsl_perfcounter_deselect)(uint32_t device, uint32_t context, uint32_t flags, uint32_t count,
                                            uint32_t* groups, uint32_t* countables);
typedef int (*PFN_vsl_perfcounter_query_selections)(uint32_t device, uint32_t context, uint32_t group,
                                                    uint32_t capacity, int* list, int* count);
typedef int (*PFN_vsl_perfcounter_read)(uint32_t device, uint32_t group, uint32_t countable, uint64_t* value);
typedef int (*PFN_vsl_perfcounters_read)(uint32_t device, vsl_perfcounter_read_group* records, uint32_t count);
typedef void (*PFN_vsl_context_destroy)(uint32_t device, uint32_t context);
typedef void (*PFN_vsl_device_close)(uint32_t device);

}  // extern "C"

static_assert(sizeof(vsl_perfcounter_read_group) == 16, "the library's multi-read record is 16 bytes");

namespace util {
constexpr uint32_t kVslNoContext = 0xFFFFFFFFu;
constexpr uint32_t kVslNumGroups = 30;
// The device information record; the chip id is its second word.
constexpr uint32_t kVslDeviceInfoSize = 32;
}  // namespace util
