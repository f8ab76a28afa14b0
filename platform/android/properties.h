// Android system properties. On Android this is the system header; elsewhere an in-process stand-in
// with the same calls and value limit, which also keeps every successful write in order so that tests
// can assert what was set and when.
#pragma once

#ifdef __ANDROID__
#include <sys/system_properties.h>
#else

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Returns 0 on success, -1 when the name is null or empty or the value (with its NUL) does not fit in
// PROP_VALUE_MAX. A null value is stored as "".
int __system_property_set(const char* name, const char* value);
// Copies the value (at most PROP_VALUE_MAX bytes with its NUL) into value_out and returns its length;
// an unknown name yields "" and 0.
int __system_property_get(const char* name, char* value_out);

#ifdef __cplusplus
}

#include <string>
#include <utility>
#include <vector>

namespace lumagrid::platform {

// Every successful __system_property_set since the last reset, oldest first: (name, value).
std::vector<std::pair<std::string, std::string>> SystemPropertyWrites();
// Forgets every property and the write log.
void ResetSystemProperties();

}  // namespace lumagrid::platform
#endif  // __cplusplus

#endif  // __ANDROID__
