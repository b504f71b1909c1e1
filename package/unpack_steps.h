// The steps of unpacking that do not depend on the platform, shared by unpack_posix.cpp and
// unpack_win32.cpp: an entry's path, reading the trailer, walking the archive against the
// trailer's count, choosing the program, and removing a half-made directory when anything fails.
// Each platform's source writes the entries.
//
// Thread-safety: plain functions and one-thread objects.
#ifndef FLASH_MIGRATION_PACKAGE_UNPACK_STEPS_H_
#define FLASH_MIGRATION_PACKAGE_UNPACK_STEPS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package_format.h"
#include "tar_reader.h"
#include "unpack.h"

namespace flash_migration {

// The first `count` of `components` joined by `separator`: an entry's path inside the unpack
// directory, as UnpackedPackage lists it.
std::string join_components(const std::vector<std::string>& components, std::size_t count,
                            char separator);

// The trailer of a file that is `file_size` bytes long, read through `file` (which reads from the
// file's start); nullopt when the file carries no package. Throws what decode_trailer throws.
std::optional<PackageTrailer> read_trailer(ByteSource& file, std::uint64_t file_size);

// What a platform does with each entry of the archive.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Writes the file `entry`, reading its data from `reader`.
  virtual void file(TarReader& reader, const TarEntry& entry) = 0;
  // Makes the folder `entry`.
  virtual void folder(const TarEntry& entry) = 0;
};

// Hands every entry of the archive that `archive` reads (from the archive's start) to `writer`,
// checking `cancelled` before each (UnpackCancelled) and the number of entries against the
// trailer's (PackageError).
void write_entries(ByteSource& archive, const PackageTrailer& trailer, EntryWriter& writer,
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

// `fill` run on a package whose directory `dir` was just made; when it throws, whatever it made
// goes with the directory before the exception goes on.
UnpackedPackage unpack_or_remove(std::string dir,
                                 const std::function<void(UnpackedPackage&)>& fill);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_UNPACK_STEPS_H_
