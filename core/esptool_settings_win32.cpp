// esptool finds the home folder as Python's os.path.expanduser("~") does on Windows: USERPROFILE,
// else HOMEDRIVE and HOMEPATH; its configuration folder is AppData\Local\esptool below it.
#include <filesystem>
#include <string>
#include <system_error>

#include "esptool_settings.h"
#include "utf8_path.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

std::optional<std::string> variable(const wchar_t* name) {
  const std::optional<std::wstring> value = environment_variable(name);
  if (!value) return std::nullopt;
  return wide_to_utf8(*value);
}

std::optional<std::string> home_folder() {
  if (std::optional<std::string> profile = variable(L"USERPROFILE")) return profile;
  const std::optional<std::string> drive = variable(L"HOMEDRIVE");
  const std::optional<std::string> path = variable(L"HOMEPATH");
  // Half of the pair names no folder, so the home counts as unknown when either is unset.
  if (!drive || !path) return std::nullopt;
  // Joined without a separator because HOMEPATH brings its own leading backslash: C: and \Users\me
  // give C:\Users\me.
  return *drive + *path;
}

}  // namespace

EsptoolSettingPlaces esptool_setting_places() {
  EsptoolSettingPlaces places;
  // Only presence matters here, so the value is not converted to UTF-8.
  places.connect_attempts_variable = environment_variable(L"ESPTOOL_CONNECT_ATTEMPTS").has_value();
  places.file_variable = variable(L"ESPTOOL_CFGFILE");
  // With an error code, current_path reports failure instead of throwing; the working folder is
  // then left out and the home folders are still added.
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (!ec) places.folders.push_back(to_utf8(cwd));
  // Without a home, neither of these two folders is listed.
  if (const std::optional<std::string> home = home_folder()) {
    places.folders.push_back(*home + "\\AppData\\Local\\esptool");
    places.folders.push_back(*home);
  }
  return places;
}

}  // namespace flash_migration
