/*
 * Keeps system properties in process memory on platforms other than Android. A successful set
 * updates the current value and appends to a write history under one lock, so the two always
 * agree; a get reads only the current values.
 */
#include "platform/android/properties.h"

#ifndef __ANDROID__

#include <string.h>

#include <map>
#include <mutex>

namespace lumagrid::platform {
namespace {

// Never destroyed: properties may be read by threads still running at exit.
struct PropertyState {
  std::mutex mutex;
  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> writes;
};

PropertyState& State() {
  static PropertyState* state = new PropertyState;
  return *state;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SystemPropertyWrites() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().writes;
}

void ResetSystemProperties() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().values.clear();
  State().writes.clear();
}

}  // namespace lumagrid::platform

extern "C" int __system_property_set(const char* name, const char* value) {
  using namespace lumagrid::platform;
  if (name == nullptr || name[0] == '\0') return -1;
  if (value == nullptr) value = "";
  // The limit includes the terminating NUL: 91 characters are stored and 92 are refused. The
  // bounded length call stops reading at the limit.
  if (strnlen(value, PROP_VALUE_MAX) >= PROP_VALUE_MAX) return -1;
  std::lock_guard<std::mutex> lock(State().mutex);
  State().values[name] = value;
  // Setting a name twice replaces its value but leaves two entries here.
  State().writes.emplace_back(name, value);
  return 0;
}

extern "C" int __system_property_get(const char* name, char* value_out) {
  using namespace lumagrid::platform;
  if (value_out == nullptr) return 0;
  // Done before the lookup, so a null or unknown name still leaves a valid empty string.
  value_out[0] = '\0';
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(State().mutex);
  auto it = State().values.find(name);
  if (it == State().values.end()) return 0;
  // Stored values always fit: set refuses longer ones.
  memcpy(value_out, it->second.c_str(), it->second.size() + 1);
  return static_cast<int>(it->second.size());
}

#endif  // !__ANDROID__
