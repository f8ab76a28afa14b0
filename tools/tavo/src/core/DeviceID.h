// The GPU model the counter library works with. Every family-dependent decision (block names and sizes,
// the metric profile, hardware workarounds) is taken from it.
#pragma once

#include <stdint.h>

#include <string>

namespace core {

class DeviceID {
 public:
  // 0 is the invalid (unknown) device; 1 to 45 are the supported models in ascending model order, with
  // 23 and 29 unused.
  typedef uint32_t e_DeviceID;
  static constexpr e_DeviceID kInvalid = 0;
  static constexpr e_DeviceID kMaxId = 45;

  DeviceID() = default;
  // Keeps a valid id, anything else becomes invalid.
  DeviceID(e_DeviceID id);  // NOLINT: ids are passed around as plain numbers
  // The exact short model code ("C640") or the exact renderer string ("Corvane (TM) 640"); any other
  // text, including extra spaces or suffixes, is the invalid device.
  explicit DeviceID(const std::string& name);
  // From the graphics support library's chip id: core, major and minor revision in the top three bytes;
  // the low byte is ignored.
  static DeviceID fromChipId(uint32_t chipId);

  static bool isValidId(uint32_t id);

  e_DeviceID id() const { return id_; }
  bool isValid() const { return id_ != kInvalid; }
  // 200, 300, 400, 500 or 600; 0 for the invalid device.
  uint32_t family() const;
  // The three-digit model number (the lower one for the id shared by two models); 0 when invalid.
  uint32_t modelNumber() const;
  // The short model code, or "INVALID".
  operator char const*() const;

  bool operator==(const DeviceID& other) const { return id_ == other.id_; }
  bool operator!=(const DeviceID& other) const { return id_ != other.id_; }

 private:
  e_DeviceID id_ = kInvalid;
};

}  // namespace core
