// Unpacking a package file into a directory made for this run alone, and removing that directory
// again. One source per platform: unpack_posix.cpp and unpack_win32.cpp, which share the steps in
// unpack_steps.h.
//
// The directory is created with a unique name, readable and writable by its owner only, below a
// parent that checked_unpack_parent() has found safe, so no other user can place, swap or rename
// anything in it while the run lasts (on Windows: owned by the user, who alone is granted any
// access). Every entry is written relative to that directory, created new (never opening what is
// there already) and without following any link; the archive reader refuses whatever is not a
// plain file or folder inside the directory, and on Windows a name that Windows would read as
// something else is refused as well (windows_file_name.h).
//
// Thread-safety: the functions touch only their own directory and may run on any thread.
#ifndef FLASH_MIGRATION_PACKAGE_UNPACK_H_
#define FLASH_MIGRATION_PACKAGE_UNPACK_H_

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "package_format.h"

namespace flash_migration {

// The folder inside a package that holds the program and the libraries it carries; the vendor's
// files (esptool, the images, the settings) lie beside it at the top.
inline constexpr std::string_view RUNTIME_FOLDER = ".flash_migration";

struct UnpackedPackage {
  std::string dir;  // absolute
  // Every file and folder made inside `dir`, relative to it, each folder before what it holds.
  std::vector<std::string> entries;
  // The program to start, relative to `dir`: the one executable file directly in RUNTIME_FOLDER
  // (on Windows, the one whose name ends in .exe); empty when the archive holds none or more than
  // one. Paths here use the platform's separator.
  std::string program;
};

// Thrown when unpacking stopped because the caller asked it to; nothing is left behind then.
struct UnpackCancelled : std::runtime_error {
  UnpackCancelled() : std::runtime_error("unpacking was cancelled") {}
};

// The directory under which packages unpack, as the user's environment names it: TMPDIR, or the
// system's temporary directory; on Windows, the user's temporary folder (TMP, then TEMP).
std::string default_unpack_parent();

// The canonical path of `parent` when a private directory made in it stays private for the whole
// run. Throws PackageError, with a message that says what to change, when it is missing, not a
// folder, a symbolic link, owned by another user than this one or the administrator, writable by
// others without the sticky bit (itself or any folder above it, since whoever may rename a folder
// on the way could put another in its place), or on a file system that does not let programs be
// started from it. On Windows: missing, not a folder, a link or junction, owned by another user
// than this one, the Administrators or the system, or granted to anyone else the rights to rename,
// remove or re-permit it or what it holds (itself or any folder above it); no file-system flag
// there says beforehand that programs may not start.
std::string checked_unpack_parent(const std::string& parent);

// Looks at the file at `package_path`. Returns nullopt when it carries no package. Otherwise
// unpacks the archive into a fresh directory under `parent` (which checked_unpack_parent() has
// passed) and returns it. `cancelled` is asked between pieces of work; once it answers true the
// unpack stops, removes what it made and throws UnpackCancelled. Throws PackageError when the file
// cannot be read or the package is damaged or refused; nothing is left behind then either.
std::optional<UnpackedPackage> unpack_package(const std::string& package_path,
                                              const std::string& parent,
                                              const std::function<bool()>& cancelled = {});

// Removes the directory and whatever it holds, following no link. Never throws.
void remove_unpacked(const UnpackedPackage& unpacked);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_UNPACK_H_
