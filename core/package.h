// The packaged build of the running program, held from the start of the program's entry to the
// end of the process. Opening looks at the running executable: a plain build is left exactly as
// it is; a package is unpacked into a private directory and the platform record switched to it
// (platform().frozen, platform().unpack_dir); a package that is damaged or refused leaves nothing
// behind and says why in one line. Closing removes the directory; a termination signal before
// that removes it too.
//
// Thread-safety: open and close on the main thread, while no migration runs. A tool still running
// from the directory when it is removed keeps running.
#ifndef FLASH_MIGRATION_CORE_PACKAGE_H_
#define FLASH_MIGRATION_CORE_PACKAGE_H_

#include <optional>
#include <string>

#include "package_unpack.h"

namespace flash_migration {

class PackageSession {
 public:
  // Opens the running executable's package, if it carries one.
  PackageSession();
  // Closes.
  ~PackageSession();
  PackageSession(const PackageSession&) = delete;
  PackageSession& operator=(const PackageSession&) = delete;

  // True when the running executable is a package that cannot be used; the program must not run.
  bool refused() const { return !reason_.empty(); }
  // Why, in one line; empty unless refused().
  const std::string& reason() const { return reason_; }
  // "flash_migration: {reason}": the line that either program writes on standard error.
  std::string refusal_line() const;

  // Removes the unpack directory now, for a program that leaves through std::_Exit. Leaves the
  // platform record as it is, since a worker thread may still read it. Later calls do nothing.
  void close();

 private:
  std::optional<UnpackedPackage> unpacked_;
  std::string reason_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PACKAGE_H_
