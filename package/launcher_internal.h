// What launcher_posix.cpp and launcher_win32.cpp share beyond launcher.h: the steps of the package
// launcher that do not depend on the platform (launcher.cpp), finding, checking and unpacking its
// own package, and saying why a package cannot start, on every platform one line on standard
// error, "flash_migration: <why>", and the same refusal to the caller's `also_tell` (the desktop
// package's box).
//
// Thread-safety: call from the launcher's only thread.
#ifndef FLASH_MIGRATION_PACKAGE_LAUNCHER_INTERNAL_H_
#define FLASH_MIGRATION_PACKAGE_LAUNCHER_INTERNAL_H_

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "launcher.h"
#include "unpack.h"

namespace flash_migration {

// The launcher's own package file, unpacked into a directory checked_unpack_parent() has passed.
struct OwnPackage {
  std::string package;                      // the package file's path
  std::optional<UnpackedPackage> unpacked;  // set when there is a program to start
  std::optional<PackageError> refusal;      // why not, when the package cannot start
  bool stopped = false;                     // a stop came (`stopped` held) before it was ready
};

// Finds the running executable and reads it against its digest, checks that this system has what
// the package needs, checks the unpack parent and its room, and unpacks into it, asking `stopped`
// between pieces of work. `unpacking`, where given, is called just before the unpack directory is
// made: from then on there is something to remove. Leaves nothing behind unless it returns
// `unpacked`.
OwnPackage unpack_own_package(const std::function<bool()>& stopped,
                              const std::function<void()>& unpacking = {});

// Why the package does not start, for a failure that stopped the reading or the unpacking: a
// PackageError as it is; anything else is no fault of the file (status 3) and is told in the
// launcher's own words, never the exception's: memory named as such (system_limits.h), the rest
// as a failure of the launcher's.
PackageError refusal_for(const std::exception& e);

class Refusal {
 public:
  explicit Refusal(const std::function<void(const StartRefusal&)>& also_tell)
      : also_tell_(also_tell) {}
  // Tells why the package cannot start, the line made one line, and returns the launcher's exit
  // status for the refusal's cause.
  int operator()(const PackageError& refusal) const;

 private:
  const std::function<void(const StartRefusal&)>& also_tell_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_LAUNCHER_INTERNAL_H_
