/*
 * Builds the two outcomes of a start from a package: a refusal that leaves packaged false, or the
 * handed-over directories with an empty refusal.
 */
#include "package_start_internal.h"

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

}  // namespace flash_migration
