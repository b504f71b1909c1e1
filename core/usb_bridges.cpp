/*
 * Scans the constant table for an exact id pair; the pointer returned never dangles.
 */
#include "usb_bridges.h"

namespace flash_migration {

const UsbBridge* known_bridge(std::uint16_t vendor, std::uint16_t product) {
  for (const UsbBridge& bridge : KNOWN_BRIDGES)
    if (bridge.vendor == vendor && bridge.product == product) return &bridge;
  return nullptr;
}

}  // namespace flash_migration
