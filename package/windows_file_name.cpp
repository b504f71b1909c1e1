/*
 * Tests one name component against the Windows naming rules and returns the reason for the first
 * rule it breaks, or an empty string. Forbidden characters come first, then a trailing dot or
 * space, and device names last, so "NUL." is reported for its dot.
 */
#include "windows_file_name.h"

#include <array>
#include <string_view>

namespace flash_migration {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens these as devices in any folder, with any extension ("nul.txt"), and whatever
// spaces follow the base name. COM and LPT also take the superscript digits 1 to 3.
bool is_device_name(std::string_view component) {
  // Without a dot, find() gives npos and the whole name is kept; "nul .txt" becomes "nul " here
  // and "nul" after the loop.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view name : kPlain) {
    if (upper == name) return true;
  }
  const std::string_view u = upper;
  if (!u.starts_with("COM") && !u.starts_with("LPT")) return false;
  const std::string_view number = u.substr(3);
  // "COM10" and a bare "COM" are no devices here; each superscript is two bytes in UTF-8, hence
  // the string comparisons.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::string windows_name_fault(std::string_view component) {
  for (const char c : component) {
    if (c == '\\') return "its name holds a backslash, which Windows takes for a folder separator";
    if (c == ':') return "its name holds a colon, which Windows takes for a drive or a data stream";
  }
  for (const char c : component) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      return "its name holds a character that Windows does not allow in a file name";
  }
  if (!component.empty() && (component.back() == '.' || component.back() == ' '))
    return "its name ends in a dot or a space, which Windows drops";
  if (is_device_name(component)) return "its name is that of a Windows device";
  return {};
}

}  // namespace flash_migration
