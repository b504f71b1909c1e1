#include "locations.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "flash_migration.h"
#include "platform.h"

namespace flash_migration {
namespace {

struct PackageDirs {
  bool frozen = false;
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

void clear_package_dirs() { package_dirs() = PackageDirs{}; }

std::string join_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_frozen() { return package_dirs().frozen; }

namespace {

// The folder that holds the running program's own file.
std::string code_dir() {
  const std::filesystem::path exe(platform().executable_path());
  return std::filesystem::absolute(exe).parent_path().string();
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
