#include "platform_stand_in.h"

#include "locations.h"

namespace flash_migration::testing {

PlatformStandIn::PlatformStandIn() : saved_(flash_migration::platform()) {}

PlatformStandIn::~PlatformStandIn() {
  flash_migration::platform() = saved_;
  // A test process is never a package: whatever a test made of it, it is a plain build again.
  flash_migration::clear_package_dirs();
}

void PlatformStandIn::place_program(const std::string& dir, const std::string& name) const {
  const std::string exe = dir + "/" + name;
  flash_migration::platform().executable_path = [exe] { return exe; };
}

}  // namespace flash_migration::testing
