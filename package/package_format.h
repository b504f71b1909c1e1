// What a package file holds after its launcher (the small program at its front): a tar archive
// of the bundle folder and the program's runtime, then a fixed-size text trailer that says where
// the archive lies and how many entries it holds. The build writes the trailer
// (packaging/make_package.cmake) and the launcher reads it back here; both sides must agree byte
// for byte.
//
// Thread-safety: plain functions over their arguments, safe from any thread.
#ifndef FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_
#define FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration {

// Why a package is refused; the launcher's exit status follows from it.
enum class RefusalCause {
  kDamaged,     // the package file is damaged or cannot be read
  kThisSystem,  // the package cannot start on this system, or cannot be unpacked here
};

// A package that the program refuses to use. The message is one line that names the reason.
struct PackageError : std::runtime_error {
  explicit PackageError(const std::string& what, RefusalCause why = RefusalCause::kDamaged)
      : std::runtime_error(what), cause(why) {}
  RefusalCause cause;
};

struct PackageTrailer {
  std::uint64_t archive_offset = 0;  // from the start of the file
  std::uint64_t archive_length = 0;
  std::uint64_t entry_count = 0;
};

// The trailer is three numbers of 20 decimal digits each, every one followed by a space, and then
// this magic, which ends the file.
inline constexpr std::string_view PACKAGE_MAGIC = "FLASH_MIGRATION_PACKAGE\n";
inline constexpr std::size_t PACKAGE_TRAILER_SIZE = 3 * 21 + PACKAGE_MAGIC.size();

// The folder inside a package that holds the program and the libraries it carries; the vendor's
// files (esptool, the images, the settings) lie beside it at the top.
inline constexpr std::string_view RUNTIME_FOLDER = ".flash_migration";

// The trailer's bytes for these numbers.
std::string encode_trailer(const PackageTrailer& trailer);

// Reads the last PACKAGE_TRAILER_SIZE bytes of a file that is `file_size` bytes long. Returns
// nullopt when they do not end with the magic: the file carries no package. Throws PackageError
// when the magic is there but the numbers are malformed or the archive would not lie between the
// executable and the trailer.
std::optional<PackageTrailer> decode_trailer(std::string_view tail, std::uint64_t file_size);

// The components of an archive entry's name, "." and empty components dropped, so that "./a//b"
// gives {"a", "b"} and "./" gives none. Throws PackageError when the name is empty, absolute, or
// holds a ".." component: such an entry could land outside the unpack directory.
std::vector<std::string> entry_components(std::string_view name);

// An entry's name in double quotes for a message, with control characters shown as '?' so that
// the message stays one line.
std::string quote_entry_name(std::string_view name);

// Throws the PackageError that refuses the entry `name` for the reason `why`.
[[noreturn]] void refuse_entry(std::string_view name, const std::string& why,
                               RefusalCause cause = RefusalCause::kDamaged);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_
