#include "package_start_internal.h"

#include <filesystem>

namespace flash_migration {

PackageStart refused_start(const std::string& why) {
  PackageStart start;
  start.refusal = "this program was started as part of a package, but " + why +
                  "; start the package file itself";
  return start;
}

PackageStart packaged_start(const Handoff& handoff) {
  PackageStart start;
  start.packaged = true;
  start.app_dir = handoff.app_dir;
  start.bundle_dir = handoff.bundle_dir;
  return start;
}

PackageStart unlaunched_start(const std::string& executable) {
  PackageStart start;
  // The folder itself, not one below it or one whose name only begins the same way.
  if (std::filesystem::path(executable).parent_path() == INSTALLED_DIR)
    start.installed_dir = INSTALLED_DIR;
  return start;
}

}  // namespace flash_migration
