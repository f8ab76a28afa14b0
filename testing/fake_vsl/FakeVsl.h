// A stand-in for the GPU driver's graphics support library (libvsl.so), for the kernel backend's tests.
// It exports the vsl_* entry points the backend binds, and a small control API: scripted chip id,
// counter slots per group, counter values, refused selections and failing calls, plus what was called.
//
// Tests never link it: the backend opens it with dlopen (by its default name when the test's library
// path points at this build folder, or through an external handle), and tests reach the control API
// through FakeVslControl below, bound with dlsym on the same handle.
#pragma once

#include <dlfcn.h>
#include <stdint.h>

extern "C" {

// Back to the defaults: chip id 0x06040000, every call succeeding, no slots reported, every value 0,
// nothing selected, all counts 0.
typedef void (*PFN_fake_vsl_reset)(void);
typedef void (*PFN_fake_vsl_set_chip_id)(uint32_t chipId);
// Makes the named entry point fail (vsl_library_open, vsl_device_open, vsl_context_create,
// vsl_perfcounter_select) or succeed again.
typedef void (*PFN_fake_vsl_fail)(const char* function, int fail);
// Slots the selection query reports for a group; a negative count reports that many slots' worth of
// an absurd 0x7fffffff.
typedef void (*PFN_fake_vsl_set_slots)(uint32_t group, int slots);
typedef void (*PFN_fake_vsl_set_value)(uint32_t group, uint32_t countable, uint64_t value);
// One select of this countable is refused.
typedef void (*PFN_fake_vsl_refuse_select)(uint32_t group, uint32_t countable);
// Calls of the named entry point since the last reset.
typedef uint32_t (*PFN_fake_vsl_call_count)(const char* function);
typedef uint32_t (*PFN_fake_vsl_deselect_count)(uint32_t group, uint32_t countable);
typedef int (*PFN_fake_vsl_is_selected)(uint32_t group, uint32_t countable);
// Calls made with a device or context that is not open (any is a fault of the caller).
typedef uint32_t (*PFN_fake_vsl_misuse_count)(void);
typedef int (*PFN_fake_vsl_context_open)(void);

}  // extern "C"

// The control API bound from an open handle of the fake.
struct FakeVslControl {
  PFN_fake_vsl_reset reset = nullptr;
  PFN_fake_vsl_set_chip_id setChipId = nullptr;
  PFN_fake_vsl_fail fail = nullptr;
  PFN_fake_vsl_set_slots setSlots = nullptr;
  PFN_fake_vsl_set_value setValue = nullptr;
  PFN_fake_vsl_refuse_select refuseSelect = nullptr;
  PFN_fake_vsl_call_count callCount = nullptr;
  PFN_fake_vsl_deselect_count deselectCount = nullptr;
  PFN_fake_vsl_is_selected isSelected = nullptr;
  PFN_fake_vsl_misuse_count misuseCount = nullptr;
  PFN_fake_vsl_context_open contextOpen = nullptr;

  // True when every control entry point was found.
  bool bind(void* handle) {
    if (!handle) return false;
    reset = reinterpret_cast<PFN_fake_vsl_reset>(dlsym(handle, "fake_vsl_reset"));
    setChipId = reinterpret_cast<PFN_fake_vsl_set_chip_id>(dlsym(handle, "fake_vsl_set_chip_id"));
    fail = reinterpret_cast<PFN_fake_vsl_fail>(dlsym(handle, "fake_vsl_fail"));
    setSlots = reinterpret_cast<PFN_fake_vsl_set_slots>(dlsym(handle, "fake_vsl_set_slots"));
    setValue = reinterpret_cast<PFN_fake_vsl_set_value>(dlsym(handle, "fake_vsl_set_value"));
    refuseSelect = reinterpret_cast<PFN_fake_vsl_refuse_select>(dlsym(handle, "fake_vsl_refuse_select"));
    callCount = reinterpret_cast<PFN_fake_vsl_call_count>(dlsym(handle, "fake_vsl_call_count"));
    deselectCount = reinterpret_cast<PFN_fake_vsl_deselect_count>(dlsym(handle, "fake_vsl_deselect_count"));
    isSelected = reinterpret_cast<PFN_fake_vsl_is_selected>(dlsym(handle, "fake_vsl_is_selected"));
    misuseCount = reinterpret_cast<PFN_fake_vsl_misuse_count>(dlsym(handle, "fake_vsl_misuse_count"));
    contextOpen = reinterpret_cast<PFN_fake_vsl_context_open>(dlsym(handle, "fake_vsl_context_open"));
    return reset && setChipId && fail && setSlots && setValue && refuseSelect && callCount && deselectCount &&
           isSelected && misuseCount && contextOpen;
  }
};
