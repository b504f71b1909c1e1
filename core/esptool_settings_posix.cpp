// esptool finds the home folder as Python's os.path.expanduser("~") does: HOME, else the user's
// entry in the password database; its configuration folder is ~/.config/esptool, whatever
// XDG_CONFIG_HOME says.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "esptool_settings.h"

namespace flash_migration {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_folder() {
  if (std::optional<std::string> home = variable("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(entry.pw_dir);
}

}  // namespace

EsptoolSettingPlaces esptool_setting_places() {
  EsptoolSettingPlaces places;
  places.connect_attempts_variable = variable("ESPTOOL_CONNECT_ATTEMPTS").has_value();
  places.file_variable = variable("ESPTOOL_CFGFILE");
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) != nullptr) places.folders.emplace_back(cwd.data());
  if (const std::optional<std::string> home = home_folder()) {
    places.folders.push_back(*home + "/.config/esptool");
    places.folders.push_back(*home);
  }
  return places;
}

}  // namespace flash_migration
