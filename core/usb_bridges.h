// The USB-to-serial bridges the controller may come with, known by their USB vendor and product
// ids, with the Windows driver each needs. The one table of them: the inspection of every platform
// looks bridges up here, and the .deb's device rule is made of it. Every other USB id the system
// knows is here too.
//
// Thread-safety: constant data and a plain lookup.
#ifndef FLASH_MIGRATION_CORE_USB_BRIDGES_H_
#define FLASH_MIGRATION_CORE_USB_BRIDGES_H_

#include <array>
#include <cstdint>
#include <string_view>

namespace flash_migration {

struct UsbBridge {
  std::uint16_t vendor;
  std::uint16_t product;
  std::string_view chip;            // as a technician would find it on the board or in a shop
  std::string_view windows_driver;  // what to install on Windows, with where to get it

  bool operator==(const UsbBridge&) const = default;
};

// The name the .deb installs the device rule made of this table under, in udev's rules folder;
// the Linux inspection looks for it there.
inline constexpr char DEVICE_RULE_FILE[] = "60-flash-migration.rules";

inline constexpr std::string_view CP210X_DRIVER =
    "the Silicon Labs CP210x USB to UART Bridge VCP driver (from silabs.com)";
inline constexpr std::string_view CH341_DRIVER = "the WCH CH341SER driver (from wch-ic.com)";
inline constexpr std::string_view CH343_DRIVER = "the WCH CH343SER driver (from wch-ic.com)";
inline constexpr std::string_view FTDI_DRIVER = "the FTDI VCP driver (from ftdichip.com)";

inline constexpr std::array<UsbBridge, 13> KNOWN_BRIDGES = {{
    {0x10C4, 0xEA60, "Silicon Labs CP210x", CP210X_DRIVER},
    {0x10C4, 0xEA63, "Silicon Labs CP210x", CP210X_DRIVER},
    {0x10C4, 0xEA70, "Silicon Labs CP2105", CP210X_DRIVER},
    {0x10C4, 0xEA71, "Silicon Labs CP2108", CP210X_DRIVER},
    {0x1A86, 0x7523, "WCH CH340", CH341_DRIVER},
    {0x1A86, 0x7522, "WCH CH340", CH341_DRIVER},
    {0x1A86, 0x5523, "WCH CH341", CH341_DRIVER},
    {0x1A86, 0x55D4, "WCH CH9102", CH343_DRIVER},
    {0x0403, 0x6001, "FTDI FT232R", FTDI_DRIVER},
    {0x0403, 0x6010, "FTDI FT2232", FTDI_DRIVER},
    {0x0403, 0x6011, "FTDI FT4232", FTDI_DRIVER},
    {0x0403, 0x6014, "FTDI FT232H", FTDI_DRIVER},
    {0x0403, 0x6015, "FTDI FT-X", FTDI_DRIVER},
}};

// The table's entry for these ids, or nullptr when the device is no bridge it knows.
const UsbBridge* known_bridge(std::uint16_t vendor, std::uint16_t product);

// Silicon Labs' USB vendor id: its CP210x is the bridge the controller carries (as the driver hint
// says), whatever product id a CP210x gives.
inline constexpr std::uint16_t SILICON_LABS_VENDOR = 0x10C4;
// Espressif's USB vendor id: an ESP32 chip's own USB port (its USB serial and JTAG unit, or a USB
// stack in its firmware) rather than a bridge. Not the controller: it has no such port.
inline constexpr std::uint16_t ESPRESSIF_VENDOR = 0x303A;

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_USB_BRIDGES_H_
