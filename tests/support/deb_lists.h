// The known bridges read back out of the lists the .deb carries of them (its device rule, its
// metainfo's modaliases, its maintainer scripts' patterns), for the tests that hold each list
// against the one table, core/usb_bridges.h, and the name the rule goes under.
//
// Thread-safety: plain functions over text.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_DEB_LISTS_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_DEB_LISTS_H_

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace flash_migration::testing {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  auto operator<=>(const UsbId&) const = default;
};

// As lsusb writes it: "10c4:ea60".
std::ostream& operator<<(std::ostream& os, const UsbId& id);

// The table's bridges, in its order.
std::vector<UsbId> table_bridges();

// The file name the device rule made of the table goes under, where the inspection looks for it.
std::string device_rule_file();

// The bridges of a udev rule file, in its order: each line that is neither blank nor a comment
// must give one tty its ids, the uaccess tag and ModemManager's variable, or it goes into `faults`
// as it stands.
std::vector<UsbId> rule_bridges(const std::string& rule, std::vector<std::string>& faults);

// The USB ids of the metainfo's <modalias> lines, in order.
std::vector<UsbId> modalias_bridges(const std::string& metainfo);

// The ids of the `case` pattern in a maintainer script that lists them as vendor:product|...;
// empty when it has none.
std::vector<UsbId> script_bridges(const std::string& script);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_DEB_LISTS_H_
