/*
 * Reads vendor and product numbers out of Windows id strings, and reduces a device list to the
 * causes of a missing port. Devices without a problem code or outside the bridge table drop out.
 */
#include "usb_devices.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "usb_bridges.h"

namespace flash_migration {
namespace {

// The four hex digits after `key` in `id`, compared without regard to case.
bool hex_after(const std::string& upper, const std::string& key, std::uint16_t& value) {
  const std::size_t at = upper.find(key);
  if (at == std::string::npos || upper.size() < at + key.size() + 4) return false;
  unsigned v = 0;
  for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
    const char c = upper[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Letters must already be upper case, as usb_ids_of makes them; "10C4" runs 1, 16, 268, 4292.
    v = v * 16 +
        static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
  }
  value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

bool usb_ids_of(const std::string& id, std::uint16_t& vendor, std::uint16_t& product) {
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // If only the product id is missing, vendor is already overwritten when this returns false.
  return hex_after(upper, "VID_", vendor) && hex_after(upper, "PID_", product);
}

std::vector<NoDeviceCause> causes_from_usb_devices(const std::vector<UsbDevice>& devices) {
  std::vector<NoDeviceCause> causes;
  for (const UsbDevice& device : devices) {
    if (device.problem == 0) continue;
    const UsbBridge* bridge = known_bridge(device.vendor, device.product);
    if (bridge == nullptr) continue;
    const NoDeviceCause cause = BridgeWithoutDriver{*bridge, device.problem};
    // instance_id is not part of the cause, so two identical adapters with one code merge too.
    if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(cause);
  }
  return causes;
}

}  // namespace flash_migration
