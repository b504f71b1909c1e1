/*
 * Turns what Windows reports of USB devices and COM ports into causes for a failed discovery and
 * into a port's identity. Both work on lists already collected and ask the system nothing. Vendor
 * and product ids are parsed out of id texts by usb_ids_of(), which the port's identity relies on,
 * while the causes look up ids already parsed in the table of known bridges.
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
    // The letter branch counts from 'A', so the text must be in upper case already. 10C4 builds up
    // as 1, 16, 268, 4292.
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
  return hex_after(upper, "VID_", vendor) && hex_after(upper, "PID_", product);
}

std::vector<NoDeviceCause> causes_from_usb_devices(const std::vector<UsbDevice>& devices) {
  std::vector<NoDeviceCause> causes;
  for (const UsbDevice& device : devices) {
    // Problem 0 means the device works, so it explains nothing.
    if (device.problem == 0) continue;
    const UsbBridge* bridge = known_bridge(device.vendor, device.product);
    NoDeviceCause cause;
    if (bridge != nullptr) {
      cause = BridgeWithoutDriver{*bridge, device.problem};
    } else if (device.problem == 43 && device.vendor == 0) {  // CM_PROB_FAILED_POST_START
      // Windows names a device whose descriptor it could not read USB\VID_0000&PID_0002 (or
      // another PID_000x for the step that failed).
      cause = UsbDeviceFailed{device.problem, device.description};
    } else {
      continue;
    }
    // Equal causes are listed once, in the order in which they were first met.
    if (std::find(causes.begin(), causes.end(), cause) == causes.end()) causes.push_back(cause);
  }
  return causes;
}

PortIdentity com_port_identity(const std::string& device,
                               const std::vector<ComPortDevice>& present) {
  using Kind = PortIdentity::Kind;
  PortIdentity identity;
  identity.device = device;
  const auto found = std::find_if(present.begin(), present.end(),
                                  [&](const ComPortDevice& p) { return p.port == device; });
  if (found == present.end()) {
    // The kind keeps its default, as nothing is known of a port that is not present.
    identity.exists = false;
    return identity;
  }
  const auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
  };
  // The instance id is tried first, then the hardware ids in order; once one gives both numbers,
  // the short circuit keeps later ids from overwriting them.
  bool named = usb_ids_of(found->instance_id, identity.vendor, identity.product);
  for (const std::string& id : found->hardware_ids)
    named = named || usb_ids_of(id, identity.vendor, identity.product);
  if (named) {
    identity.kind = Kind::kUsb;
    identity.usb_product = found->bus_description;
    return identity;
  }
  const std::string instance = upper(found->instance_id);
  bool uart = false;
  for (const std::string& id : found->hardware_ids)
    uart = uart || upper(id).find("PNP0501") != std::string::npos;
  // rfind from position 0 matches only a prefix. Bluetooth is tested before the built-in signs,
  // and a port that fits neither keeps the default kind.
  if (instance.rfind("BTHENUM\\", 0) == 0)
    identity.kind = Kind::kBluetooth;
  else if (uart || instance.rfind("ACPI\\", 0) == 0 || instance.rfind("PCI\\", 0) == 0)
    identity.kind = Kind::kBuiltIn;
  return identity;
}

}  // namespace flash_migration
