// Unpacking a package file into a directory made for this process alone, and removing that
// directory again. One source per platform behind this header.
//
// The directory is created atomically with a unique name and mode 0700, so no other user can
// place or swap a file in it before the tool is started from there. Every entry is written
// relative to that directory without following any link; an entry that is absolute, climbs with
// "..", is a link, a device or anything but a file or folder is refused.
//
// Thread-safety: unpack_package() and remove_unpacked() touch only their own directory and may run
// on any thread. The removal on a termination signal is process-wide and covers one package at a
// time; arm and disarm it from the main thread.
#ifndef FLASH_MIGRATION_CORE_PACKAGE_UNPACK_H_
#define FLASH_MIGRATION_CORE_PACKAGE_UNPACK_H_

#include <optional>
#include <string>
#include <vector>

#include "package_format.h"

namespace flash_migration {

struct UnpackedPackage {
  std::string dir;  // absolute
  // Every file and folder made inside `dir`, relative to it, each folder before what it holds.
  std::vector<std::string> entries;
};

// The directory under which packages unpack: the user's temporary directory.
std::string default_unpack_parent();

// Looks at the file at `package_path`. Returns nullopt when it carries no package (and when it
// cannot be opened at all: then it cannot carry one for us either). Otherwise unpacks the archive
// into a fresh directory under `parent` and returns it. Throws PackageError when the package is
// damaged or refused, or cannot be unpacked; nothing is left behind then.
std::optional<UnpackedPackage> unpack_package(const std::string& package_path,
                                              const std::string& parent);

// Removes the directory and whatever it holds, following no link. Never throws.
void remove_unpacked(const UnpackedPackage& unpacked);

// From now until disarmed, a SIGINT, SIGTERM, SIGHUP or SIGPIPE that would end the process first
// removes the package's entries and directory, then ends the process by that signal as before. A
// signal whose handling the program has already changed is left alone.
void arm_removal_on_signal(const UnpackedPackage& unpacked);
void disarm_removal_on_signal();

// Holds those signals back on the calling thread until released, so that one that
// arrives while a package unpacks is acted on only once its removal is armed. Not nested.
void hold_termination_signals();
void release_termination_signals();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PACKAGE_UNPACK_H_
