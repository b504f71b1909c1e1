// Prints one of the lists of the known USB-to-serial bridges that the .deb carries, made from the
// one table of them (core/usb_bridges.h) when the package is built, so that none of them is a
// second list to keep in step:
//   flash_migration_bridge_lists udev-rule    the device rule
//   flash_migration_bridge_lists modaliases   the metainfo's <modalias> lines
//   flash_migration_bridge_lists usb-ids      "vendor:product" as sysfs shows them, one a line
//   flash_migration_bridge_lists rule-file    the device rule's file name
#include <cstdio>
#include <string>
#include <string_view>

#include "usb_bridges.h"

namespace {

using flash_migration::DEVICE_RULE_FILE;
using flash_migration::KNOWN_BRIDGES;
using flash_migration::UsbBridge;

constexpr std::string_view RULE_HEADER =
    "# The USB-to-serial bridges the Velmora to Dravon migration tool knows, from its own table\n"
    "# (package flash-migration; the package replaces this file, do not edit it).\n"
    "#\n"
    "# The person at the computer may open the serial port of each without being a member of the\n"
    "# dialout group: the uaccess tag, which systemd's 73-seat-late.rules turns into an access\n"
    "# list for the user of the seat, so this file must sort before it and 70-uaccess.rules.\n"
    "# ModemManager leaves the port alone instead of probing it as a modem while esptool uses "
    "it.\n";

void udev_rule() {
  std::fputs(RULE_HEADER.data(), stdout);
  for (const UsbBridge& b : KNOWN_BRIDGES) {
    // sysfs shows the ids in lower-case hexadecimal, and the rule compares them as text.
    std::printf(
        "\n# %.*s\nSUBSYSTEM==\"tty\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
        "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n",
        static_cast<int>(b.chip.size()), b.chip.data(), b.vendor, b.product);
  }
}

void modaliases() {
  // The kernel's modalias of a USB device writes its ids in upper-case hexadecimal.
  for (const UsbBridge& b : KNOWN_BRIDGES)
    std::printf("    <modalias>usb:v%04Xp%04Xd*</modalias>\n", b.vendor, b.product);
}

void usb_ids() {
  for (const UsbBridge& b : KNOWN_BRIDGES) std::printf("%04x:%04x\n", b.vendor, b.product);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string list = argc == 2 ? argv[1] : "";
  if (list == "udev-rule") {
    udev_rule();
  } else if (list == "modaliases") {
    modaliases();
  } else if (list == "usb-ids") {
    usb_ids();
  } else if (list == "rule-file") {
    std::puts(DEVICE_RULE_FILE);
  } else {
    std::fputs("usage: flash_migration_bridge_lists udev-rule|modaliases|usb-ids|rule-file\n",
               stderr);
    return 2;
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
