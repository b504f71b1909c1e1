#include "locations.h"

#include <filesystem>
#include <system_error>

#include "flash_migration.h"
#include "platform.h"

namespace flash_migration {

std::string join_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_frozen() { return platform().frozen; }

std::string app_dir() {
  const std::filesystem::path exe(platform().executable_path());
  return std::filesystem::absolute(exe).parent_path().string();
}

std::string bundled_dir() {
  const Platform& p = platform();
  if (p.frozen && !p.unpack_dir.empty()) return p.unpack_dir;
  return app_dir();
}

std::string resolve_resource(const std::string& filename) {
  for (const std::string& dir : {app_dir(), bundled_dir()}) {
    std::string candidate = join_path(dir, filename);
    if (path_exists(candidate)) return candidate;
  }
  die("Missing required migration image: " + filename);
}

}  // namespace flash_migration
