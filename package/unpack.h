// Unpacking a package file into a directory made for this run alone, and removing that directory
// again. One source per platform: unpack_posix.cpp and unpack_win32.cpp, which share the steps
// that do not depend on the platform (unpack.cpp, declared at the end of this header).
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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive_source.h"
#include "package_format.h"
#include "stale_folders.h"
#include "tar_reader.h"

namespace flash_migration {

struct UnpackedPackage {
  std::string dir;  // absolute
  // Every file and folder made inside `dir`, relative to it, each folder before what it holds.
  std::vector<std::string> entries;
  // The program to start, relative to `dir`: the one executable file directly in RUNTIME_FOLDER
  // (on Windows, the one whose name ends in .exe); empty when the archive holds none or more than
  // one. Paths here use the platform's separator.
  std::string program;
  // The folder's lock (stale_folders.h), held from the moment the folder exists until
  // remove_unpacked(); the program is to inherit it.
  std::shared_ptr<FolderLock> lock;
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

// A package file's payload and facts, read whole once and found to match the digest the file
// carries, so that what is unpacked is what was checked.
struct PackageContents {
  PackageTrailer trailer;
  PackageFacts facts;
  // The payload's archive, opened once the digest matched. Nothing of it is decompressed or
  // written before unpack_contents(), which reads it once.
  std::shared_ptr<Archive> archive;
};

// Looks at the file at `package_path`. Returns nullopt when it carries no package. Throws
// PackageError when the file cannot be read, is damaged, or does not match its digest.
std::optional<PackageContents> read_package(const std::string& package_path);

// Unpacks the archive into a fresh directory under `parent` (which checked_unpack_parent() has
// passed), with its lock taken first, and returns it. `cancelled` is asked between pieces of work;
// once it answers true the unpack stops, removes what it made and throws UnpackCancelled. Throws
// PackageError when the package is damaged or refused, or cannot be written here; nothing is left
// behind then either.
UnpackedPackage unpack_contents(const PackageContents& contents, const std::string& parent,
                                const std::function<bool()>& cancelled = {});

// read_package() and unpack_contents() in one.
std::optional<UnpackedPackage> unpack_package(const std::string& package_path,
                                              const std::string& parent,
                                              const std::function<bool()>& cancelled = {});

// Removes the directory and whatever it holds, following no link, whatever its depth (on POSIX
// with the few descriptors of remove_tree_posix.h), and lets go of its lock. Never throws.
void remove_unpacked(const UnpackedPackage& unpacked);

// ---- The steps that do not depend on the platform, for unpack_posix.cpp and unpack_win32.cpp:
// an entry's path, reading the trailer, walking the archive against the trailer's count, choosing
// the program, and removing a half-made directory when anything fails. Each platform's source
// writes the entries.

// The first `count` of `components` joined by `separator`: an entry's path inside the unpack
// directory, as UnpackedPackage lists it.
std::string join_components(const std::vector<std::string>& components, std::size_t count,
                            char separator);

// The contents of a file that is `file_size` bytes long, read through `file` (which reads from the
// file's start) and checked against its digest; nullopt when the file carries no package. A signed
// Windows package is read up to its certificate table (authenticode_layout.h). Throws what
// decode_trailer and package_end throw, and PackageError when the digest does not match.
std::optional<PackageContents> read_contents(ByteSource& file, std::uint64_t file_size);

// What a platform does with each entry of the archive.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Writes the file `entry`, reading its data from `reader`.
  virtual void file(TarReader& reader, const TarEntry& entry) = 0;
  // Makes the folder `entry`.
  virtual void folder(const TarEntry& entry) = 0;
};

// Hands every entry of the archive in `contents` to `writer`, checking `cancelled` before each
// (UnpackCancelled) and the number of entries against the trailer's (PackageError).
void write_entries(const PackageContents& contents, EntryWriter& writer,
                   const std::function<bool()>& cancelled);

// The program to start: the one file that the platform takes for a program directly in
// RUNTIME_FOLDER. A second one makes the choice ambiguous, and the launcher refuses the package.
class ProgramChoice {
 public:
  // Notes the file `relative` (its path inside the unpack directory), with its components.
  void offer(const std::vector<std::string>& components, const std::string& relative,
             bool is_program, UnpackedPackage& unpacked);

 private:
  int programs_ = 0;
};

// `fill` run on `unpacked`, whose directory was just made and locked (its `dir` and `lock` set);
// when it throws, whatever it made goes with the directory before the exception goes on.
UnpackedPackage unpack_or_remove(UnpackedPackage unpacked,
                                 const std::function<void(UnpackedPackage&)>& fill);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_UNPACK_H_
