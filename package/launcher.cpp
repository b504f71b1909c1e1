#include "launcher_internal.h"

#include <cstdio>
#include <exception>

#include "executable_path.h"
#include "launcher.h"
#include "program_name.h"
#include "text.h"

namespace flash_migration {

OwnPackage unpack_own_package(const std::function<bool()>& stopped) {
  OwnPackage own;
  try {
    own.package = running_executable_path();
  } catch (const std::exception& e) {
    own.refusal = e.what();
    return own;
  }
  try {
    const std::string parent = checked_unpack_parent(default_unpack_parent());
    own.unpacked = unpack_package(own.package, parent, stopped);
  } catch (const UnpackCancelled&) {
    own.stopped = true;
    return own;
  } catch (const std::exception& e) {
    // A stop may show as the failure it caused (an interrupted read, say).
    own.stopped = stopped();
    if (!own.stopped) {
      own.refusal = e.what();
      // Anything but a PackageError (running out of memory, say) is no fault of the file.
      const auto* refused = dynamic_cast<const PackageError*>(&e);
      own.cause = refused != nullptr ? refused->cause : RefusalCause::kThisSystem;
    }
    return own;
  }
  if (!own.unpacked) {
    own.refusal = own.package + " carries no package: its archive is missing";
  } else if (own.unpacked->program.empty()) {
    remove_unpacked(*own.unpacked);
    own.unpacked.reset();
    own.refusal = "damaged package: it holds no program to start, or more than one";
  }
  return own;
}

int Refusal::operator()(const std::string& why, RefusalCause cause) const {
  const std::string line = one_line(MESSAGE_PREFIX + why);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (also_tell_) also_tell_(line);
  return cause == RefusalCause::kDamaged ? PACKAGE_DAMAGED_STATUS : PACKAGE_CANNOT_START_STATUS;
}

}  // namespace flash_migration
