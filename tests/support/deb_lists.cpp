/*
 * Reads USB vendor and product ids out of a udev rule, a metainfo text and a shell script, and out
 * of the program's own table, all into the same type so that the lists can be compared. Order and
 * duplicates stay as found. Only the rule reader reports lines it does not recognise; the other
 * two pass over them.
 */
#include "deb_lists.h"

#include <cstdio>
#include <regex>
#include <sstream>

#include "usb_bridges.h"

namespace flash_migration::testing {
namespace {

// Callers pass exactly four hexadecimal digits, as their patterns demand, so the conversion cannot
// throw and the value fits 16 bits: "10c4" becomes 4292.
UsbId from_hex(const std::string& vendor, const std::string& product) {
  return {static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16)),
          static_cast<std::uint16_t>(std::stoul(product, nullptr, 16))};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const UsbId& id) {
  // Four digits, a colon, four digits and the terminator make exactly 10.
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
  return os << text;
}

std::vector<UsbId> table_bridges() {
  std::vector<UsbId> ids;
  for (const UsbBridge& b : KNOWN_BRIDGES) ids.push_back({b.vendor, b.product});
  return ids;
}

std::string device_rule_file() { return DEVICE_RULE_FILE; }

std::vector<UsbId> rule_bridges(const std::string& rule, std::vector<std::string>& faults) {
  // udev compares the ids as sysfs writes them: four lower-case hexadecimal digits.
  static const std::regex line_of_a_bridge(
      R"re(SUBSYSTEM=="tty", ATTRS\{idVendor\}=="([0-9a-f]{4})", ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess", ENV\{ID_MM_DEVICE_IGNORE\}="1")re");
  std::vector<UsbId> ids;
  std::istringstream lines(rule);
  for (std::string line; std::getline(lines, line);) {
    // Only a # in the first column makes a comment; an indented one, or a line of blanks, ends up
    // in `faults`.
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    // The whole line has to match, so even a trailing space or one more key makes it a fault.
    if (std::regex_match(line, m, line_of_a_bridge)) {
      ids.push_back(from_hex(m[1], m[2]));
    } else {
      faults.push_back(line);
    }
  }
  return ids;
}

std::vector<UsbId> modalias_bridges(const std::string& metainfo) {
  // The kernel's modalias of a USB device: upper-case digits, any device release after the d.
  static const std::regex modalias(R"(<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\*</modalias>)");
  std::vector<UsbId> ids;
  for (auto it = std::sregex_iterator(metainfo.begin(), metainfo.end(), modalias);
       it != std::sregex_iterator(); ++it) {
    ids.push_back(from_hex((*it)[1], (*it)[2]));
  }
  return ids;
}

// Takes the ids from the first line that is wholly a case pattern of ids, such as
// `10c4:ea60|1a86:7523)`, which gives two. Later pattern lines are not read, and without one the
// result is empty.
std::vector<UsbId> script_bridges(const std::string& script) {
  static const std::regex pattern_line(
      R"(^\s*((?:[0-9a-f]{4}:[0-9a-f]{4}\|)*[0-9a-f]{4}:[0-9a-f]{4})\)\s*$)");
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern_line)) continue;
    std::vector<UsbId> ids;
    // The iterator below keeps pointing into the text it searches, so the match is copied into a
    // string that outlives the loop.
    const std::string pattern = m[1];
    static const std::regex one(R"(([0-9a-f]{4}):([0-9a-f]{4}))");
    for (auto it = std::sregex_iterator(pattern.begin(), pattern.end(), one);
         it != std::sregex_iterator(); ++it) {
      ids.push_back(from_hex((*it)[1], (*it)[2]));
    }
    return ids;
  }
  return {};
}

}  // namespace flash_migration::testing
