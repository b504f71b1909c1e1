#include "esptool_settings.h"

#include <optional>
#include <string>
#include <string_view>

#include "locations.h"
#include "settings_file.h"

namespace flash_migration {
namespace {

// esptool takes a file only when it has this section, as Python's configparser reads a section
// line: the text from the line's first '[' to its last ']', once the line is stripped.
bool has_esptool_section(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos || line[first] != '[') continue;
    const std::size_t last = line.rfind(']');
    if (last != std::string_view::npos && last > first &&
        line.substr(first + 1, last - first - 1) == "esptool")
      return true;
  }
  return false;
}

bool file_has_esptool_section(const std::string& path) {
  const std::optional<std::string> text = read_settings_file(path);
  return text && has_esptool_section(*text);
}

}  // namespace

bool esptool_settings_in_force(const EsptoolSettingPlaces& places) {
  if (places.connect_attempts_variable) return true;
  if (places.file_variable && file_has_esptool_section(*places.file_variable)) return true;
  for (const std::string& folder : places.folders) {
    for (const char* name : {"esptool.cfg", "setup.cfg", "tox.ini"})
      if (file_has_esptool_section(join_path(folder, name))) return true;
  }
  return false;
}

bool esptool_settings_in_force() { return esptool_settings_in_force(esptool_setting_places()); }

}  // namespace flash_migration
