#include "locations.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "flash_migration.h"
#include "platform.h"
#include "utf8_path.h"

namespace flash_migration {
namespace {

struct PackageDirs {
  bool frozen = false;
  bool installed = false;
  std::string app_dir;
  std::string bundle_dir;
};

// Never destroyed: a desktop worker may still be in a run while the process exits.
PackageDirs& package_dirs() {
  static PackageDirs* dirs = new PackageDirs;
  return *dirs;
}

}  // namespace

void set_package_dirs(std::string app_dir, std::string bundle_dir) {
  PackageDirs& dirs = package_dirs();
  dirs.frozen = true;
  dirs.app_dir = std::move(app_dir);
  dirs.bundle_dir = std::move(bundle_dir);
}

void set_installed_dir(std::string dir) {
  PackageDirs& dirs = package_dirs();
  dirs.frozen = true;
  dirs.installed = true;
  dirs.app_dir = dir;
  dirs.bundle_dir = std::move(dir);
}

void clear_package_dirs() { package_dirs() = PackageDirs{}; }

std::string join_path(const std::string& dir, const std::string& name) {
  const std::filesystem::path name_path = from_utf8(name);
  // A name that begins with two separators is absolute: a UNC name (\\server\share\...) on
  // Windows, which libstdc++ before GCC 13 does not know there and would put below the directory's
  // drive. On POSIX such a name is absolute already.
  const auto separator = [](std::filesystem::path::value_type c) {
    return c == '/' || c == std::filesystem::path::preferred_separator;
  };
  const auto& text = name_path.native();
  if (text.size() >= 2 && separator(text[0]) && separator(text[1])) return name;
  return to_utf8(from_utf8(dir) / name_path);
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  try {
    return std::filesystem::exists(from_utf8(path), ec);
  } catch (const std::filesystem::filesystem_error&) {
    return false;  // a text that names no file on this platform
  }
}

bool is_frozen() { return package_dirs().frozen; }

bool is_installed() { return package_dirs().installed; }

namespace {

// The folder that holds the running program's own file.
std::string code_dir() {
  const std::filesystem::path exe = from_utf8(platform().executable_path());
  return to_utf8(std::filesystem::absolute(exe).parent_path());
}

}  // namespace

std::string app_dir() { return is_frozen() ? package_dirs().app_dir : code_dir(); }

std::string bundled_dir() {
  if (is_frozen() && !package_dirs().bundle_dir.empty()) return package_dirs().bundle_dir;
  return code_dir();
}

std::string resolve_resource(const std::string& filename) {
  for (const std::string& dir : {app_dir(), bundled_dir()}) {
    std::string candidate = join_path(dir, filename);
    if (path_exists(candidate)) return candidate;
  }
  die("Missing required migration image: " + filename);
}

}  // namespace flash_migration
