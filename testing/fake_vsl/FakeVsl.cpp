// The fake graphics support library: see FakeVsl.h. One process-wide state, one calling thread.
#include "testing/fake_vsl/FakeVsl.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tools/tavo/src/kernel/VslInterface.h"

// C linkage keeps the names unmangled and default visibility exports them even from a build that
// hides symbols, so they can be looked up by name at run time.
#define FAKE_VSL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The only handles the fake gives out; a call with any other value is counted as misuse.
constexpr uint32_t kDevice = 7;
constexpr uint32_t kContext = 3;
constexpr uint32_t kNumGroups = 30;

using Key = std::pair<uint32_t, uint32_t>;

// Everything a test scripts and everything it can check afterwards. failing, slots, values and
// refusals steer the answers; calls, deselects, selected and misuse record what the caller did. A
// negative slots entry means no limit, and the default of 0 means the group has no slots.
struct State {
  uint32_t chipId = 0x06040000;
  std::set<std::string> failing;
  int slots[kNumGroups] = {};
  std::map<Key, uint64_t> values;
  std::map<Key, int> refusals;
  std::map<std::string, uint32_t> calls;
  std::map<Key, uint32_t> deselects;
  std::set<Key> selected;
  uint32_t misuse = 0;
  bool libraryOpen = false;
  bool deviceOpen = false;
  bool contextOpen = false;
};

State& S() {
  static State* state = new State();  // outlives every static destructor
  return *state;
}

// Runs first in each library entry point, so calls that are then rejected are counted too.
void Count(const char* function) { ++S().calls[function]; }
bool Failing(const char* function) { return S().failing.count(function) != 0; }
bool DeviceOk(uint32_t device) {
  if (S().deviceOpen && device == kDevice) return true;
  ++S().misuse;
  return false;
}
// Repeats the device test instead of calling DeviceOk, so one bad call adds one misuse, not two.
bool ContextOk(uint32_t device, uint32_t context) {
  if (S().deviceOpen && device == kDevice && S().contextOpen && context == kContext) return true;
  ++S().misuse;
  return false;
}

}  // namespace

// ---- the library's entry points ----

FAKE_VSL_EXPORT int vsl_library_open(int) {
  Count("vsl_library_open");
  if (Failing("vsl_library_open")) return -1;
  S().libraryOpen = true;
  return 0;
}

FAKE_VSL_EXPORT uint32_t vsl_device_open(uint32_t index, uint32_t) {
  Count("vsl_device_open");
  // Opening a device before the library is recorded but not refused: the call goes on and can
  // still return a handle.
  if (!S().libraryOpen) ++S().misuse;
  // Only index 1 has a device; 0 is the failure value.
  if (Failing("vsl_device_open") || index != 1) return 0;
  S().deviceOpen = true;
  return kDevice;
}

FAKE_VSL_EXPORT uint32_t vsl_context_create(uint32_t device, uint32_t, uint32_t) {
  Count("vsl_context_create");
  // The handle is checked first, so a bad device counts as misuse even while a failure is
  // scripted. The scripted failure itself adds none.
  if (!DeviceOk(device) || Failing("vsl_context_create")) return util::kVslNoContext;
  S().contextOpen = true;
  return kContext;
}

#ifndef FAKE_VSL_NO_GETINFO
// Building with FAKE_VSL_NO_GETINFO removes the symbol altogether, which imitates a library
// without this function.
FAKE_VSL_EXPORT int vsl_device_getinfo(uint32_t device, void* info) {
  Count("vsl_device_getinfo");
  if (!DeviceOk(device) || !info) return -1;
  // Only the first two words carry data, the rest are zero. The caller's buffer must hold
  // kVslDeviceInfoSize bytes, as all of them are written.
  uint32_t words[util::kVslDeviceInfoSize / 4] = {};
  words[0] = 1;
  words[1] = S().chipId;
  std::memcpy(info, words, sizeof(words));
  return 0;
}
#endif

FAKE_VSL_EXPORT int vsl_perfcounter_select(uint32_t device, uint32_t context, uint32_t count, uint32_t* groups,
                                           uint32_t* countables, uint32_t* out1, uint32_t* out2) {
  Count("vsl_perfcounter_select");
  // Takes exactly one counter per call. A wrong count or a null pointer returns -1 without
  // counting as misuse.
  if (!ContextOk(device, context) || count != 1 || !groups || !countables || !out1 || !out2) return -1;
  if (Failing("vsl_perfcounter_select")) return -1;
  Key key{groups[0], countables[0]};
  // Each refusal is used up by one attempt: after two fake_vsl_refuse_select calls for a key, two
  // selects fail and the third succeeds. A function-wide failure returns earlier and uses up none.
  auto refused = S().refusals.find(key);
  if (refused != S().refusals.end() && refused->second > 0) {
    --refused->second;
    return -1;
  }
  // A set, so selecting the same key twice leaves one entry and a single deselect removes it. The
  // group's slot number is not consulted.
  S().selected.insert(key);
  *out1 = 0x1234;
  *out2 = 0x5678;
  return 0;
}

FAKE_VSL_EXPORT int vsl_perfcounter_deselect(uint32_t device, uint32_t context, uint32_t, uint32_t count,
                                             uint32_t* groups, uint32_t* countables) {
  Count("vsl_perfcounter_deselect");
  if (!ContextOk(device, context) || count != 1 || !groups || !countables) return -1;
  Key key{groups[0], countables[0]};
  // Counted even if the key was not selected, so a surplus deselect shows up in the count while
  // the call still returns 0.
  ++S().deselects[key];
  S().selected.erase(key);
  return 0;
}

FAKE_VSL_EXPORT int vsl_perfcounter_query_selections(uint32_t device, uint32_t context, uint32_t group,
                                                     uint32_t capacity, int* list, int* count) {
  Count("vsl_perfcounter_query_selections");
  if (!ContextOk(device, context) || group >= kNumGroups) return -1;
  // Negative slots become the largest int, so only the caller's capacity limits the list.
  int slots = S().slots[group] < 0 ? 0x7fffffff : S().slots[group];
  // Reports the group's full slot number, whatever the capacity. With 4 slots and a capacity of 2,
  // count is 4 and two entries are written. Entries are -1 even after a select, as selections are
  // not reflected here.
  if (count) *count = slots;
  if (list) {
    for (uint32_t i = 0; i < capacity && static_cast<int>(i) < slots; ++i) list[i] = -1;
  }
  return 0;
}

FAKE_VSL_EXPORT int vsl_perfcounter_read(uint32_t device, uint32_t group, uint32_t countable, uint64_t* value) {
  Count("vsl_perfcounter_read");
  if (!DeviceOk(device) || !value) return -1;
  // Reading without a context is recorded as misuse, yet the value is still delivered.
  if (!S().contextOpen) ++S().misuse;
  // A counter without a scripted value reads as 0, and it need not have been selected.
  auto it = S().values.find({group, countable});
  *value = it == S().values.end() ? 0 : it->second;
  return 0;
}

#ifndef FAKE_VSL_NO_MULTI_READ
FAKE_VSL_EXPORT int vsl_perfcounters_read(uint32_t device, vsl_perfcounter_read_group* records, uint32_t count) {
  Count("vsl_perfcounters_read");
  // A null array is accepted when count is 0.
  if (!DeviceOk(device) || (!records && count)) return -1;
  if (!S().contextOpen) ++S().misuse;
  for (uint32_t i = 0; i < count; ++i) {
    auto it = S().values.find({records[i].groupid, records[i].countable});
    records[i].value = it == S().values.end() ? 0 : it->second;
  }
  return 0;
}
#endif

FAKE_VSL_EXPORT void vsl_context_destroy(uint32_t device, uint32_t context) {
  Count("vsl_context_destroy");
  if (!ContextOk(device, context)) return;
  S().contextOpen = false;
  // Selections end with their context, while the deselect counts stay, so a test can tell explicit
  // deselects from this cleanup.
  S().selected.clear();
}

FAKE_VSL_EXPORT void vsl_device_close(uint32_t device) {
  Count("vsl_device_close");
  if (!DeviceOk(device)) return;
  if (S().contextOpen) ++S().misuse;  // closed under an open context
  S().deviceOpen = false;
}

// ---- control ----

FAKE_VSL_EXPORT void fake_vsl_reset(void) {
  State fresh;
  // Open handles belong to the backend under test; keep them so it can close them cleanly.
  fresh.libraryOpen = S().libraryOpen;
  // Without this, handle 7 would fail DeviceOk after a reset and the backend's later
  // vsl_device_close would count as misuse. Selections are not carried over, even with the context
  // still open.
  fresh.deviceOpen = S().deviceOpen;
  fresh.contextOpen = S().contextOpen;
  S() = fresh;
}
FAKE_VSL_EXPORT void fake_vsl_set_chip_id(uint32_t chipId) { S().chipId = chipId; }
// Takes effect for vsl_library_open, vsl_device_open, vsl_context_create and
// vsl_perfcounter_select, which consult Failing; other names are stored without effect. The
// failure lasts until it is cleared here or by a reset.
FAKE_VSL_EXPORT void fake_vsl_fail(const char* function, int fail) {
  if (!function) return;
  if (fail) {
    S().failing.insert(function);
  } else {
    S().failing.erase(function);
  }
}
FAKE_VSL_EXPORT void fake_vsl_set_slots(uint32_t group, int slots) {
  // Groups from 30 up are ignored, matching the -1 that vsl_perfcounter_query_selections returns
  // for them.
  if (group < kNumGroups) S().slots[group] = slots;
}
FAKE_VSL_EXPORT void fake_vsl_set_value(uint32_t group, uint32_t countable, uint64_t value) {
  S().values[{group, countable}] = value;
}
FAKE_VSL_EXPORT void fake_vsl_refuse_select(uint32_t group, uint32_t countable) {
  ++S().refusals[{group, countable}];
}
FAKE_VSL_EXPORT uint32_t fake_vsl_call_count(const char* function) {
  // Uses find, not operator[], so asking about a function never called adds no entry. Null is
  // replaced because a std::string must not be built from it.
  auto it = S().calls.find(function ? function : "");
  return it == S().calls.end() ? 0 : it->second;
}
FAKE_VSL_EXPORT uint32_t fake_vsl_deselect_count(uint32_t group, uint32_t countable) {
  auto it = S().deselects.find({group, countable});
  return it == S().deselects.end() ? 0 : it->second;
}
FAKE_VSL_EXPORT int fake_vsl_is_selected(uint32_t group, uint32_t countable) {
  return S().selected.count({group, countable}) ? 1 : 0;
}
FAKE_VSL_EXPORT uint32_t fake_vsl_misuse_count(void) { return S().misuse; }
FAKE_VSL_EXPORT int fake_vsl_context_open(void) { return S().contextOpen ? 1 : 0; }
