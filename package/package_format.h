// The format of a package file, described here once: the build writes it
// (packaging/make_package.cmake) and the launcher reads it back here; both sides must agree byte
// for byte. A package file is, in this order:
//
// - the launcher, the small program at its front (stripped);
// - the payload: a tar archive (restricted pax, which tar_reader.h reads) of the bundle folder's
//   files at its top and the program's runtime in RUNTIME_FOLDER, stored plainly or compressed
//   with zstd as a row of frames, each of which records its length and holds PACKAGE_FRAME_LENGTH
//   bytes of the archive, the last one fewer;
// - the facts the launcher checks this system against before it unpacks anything (PackageFacts),
//   lines of text;
// - the trailer, PACKAGE_TRAILER_SIZE bytes of text: the seven numbers of PackageTrailer in the
//   order of its fields, each in 20 decimal digits, and the codec ("tar " or "zstd"), every one
//   followed by a space; then the digest in 64 lowercase hexadecimal digits and a space; then
//   PACKAGE_MAGIC, which ends the file. The digest is the SHA-256 of the whole file up to the
//   digest itself (but for the two header fields that Authenticode signing rewrites in a Windows
//   launcher; a signed Windows package carries its certificate table after the trailer:
//   authenticode_layout.h).
//
// Thread-safety: plain functions over their arguments, safe from any thread.
#ifndef FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_
#define FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
      : std::runtime_error(what), cause(why), reason(what) {}
  // A refusal a person can act on: the line is `why`, then "; " and what to do at a terminal; the
  // desktop package's box says `on_desktop` instead, for someone who double-clicked it.
  PackageError(const std::string& why, const std::string& in_terminal, std::string on_desktop,
               RefusalCause why_cause)
      : std::runtime_error(why + "; " + in_terminal),
        cause(why_cause),
        reason(why),
        desktop_advice(std::move(on_desktop)) {}
  RefusalCause cause;
  std::string reason;          // the line without what to do at a terminal
  std::string desktop_advice;  // empty: the box says what fits the cause
};

// How the payload holds the archive.
enum class PayloadCodec { kTar, kZstd };

// The most archive one zstd frame holds as the build cuts the payload: frames small enough that
// the launcher decompresses several at once, on as many cores, while it holds few of them.
// packaging/make_package.cmake reads the number from this line with CMake's math(): keep it an
// expression of plain numbers.
inline constexpr std::uint64_t PACKAGE_FRAME_LENGTH = 4 << 20;  // 4 MiB

struct PackageTrailer {
  std::uint64_t archive_offset = 0;  // the payload's, from the start of the file
  std::uint64_t archive_length = 0;  // the payload's, as stored
  std::uint64_t entry_count = 0;
  std::uint64_t facts_length = 0;   // the facts, between the payload and the trailer
  std::uint64_t unpacked_size = 0;  // room the unpacked files take, in bytes
  std::uint64_t tar_length = 0;     // the archive's, decompressed
  // The most one zstd frame of the payload holds, decompressed (PACKAGE_FRAME_LENGTH as the build
  // writes it): what the launcher may have to hold of it at once. 0 for a plain payload.
  std::uint64_t frame_length = 0;
  PayloadCodec codec = PayloadCodec::kTar;
  // SHA-256 of the file up to PACKAGE_DIGEST_AT, as authenticode_layout.h says.
  std::array<std::uint8_t, 32> digest = {};
};

// What ends a package file.
inline constexpr std::string_view PACKAGE_MAGIC = "FLASH_MIGRATION_PACKAGE\n";
// Where the digest starts inside the trailer, after the seven numbers and the codec: it covers
// the file's bytes before it.
inline constexpr std::size_t PACKAGE_DIGEST_AT = 7 * 21 + 5;
inline constexpr std::size_t PACKAGE_TRAILER_SIZE = PACKAGE_DIGEST_AT + 65 + PACKAGE_MAGIC.size();

// The folder inside a package that holds the program and the libraries it carries; the vendor's
// files (esptool, the images, the settings) lie beside it at the top. packaging/make_package.cmake
// reads the name from this line.
inline constexpr std::string_view RUNTIME_FOLDER = ".flash_migration";

// The trailer's bytes for these numbers.
std::string encode_trailer(const PackageTrailer& trailer);

// Reads the last PACKAGE_TRAILER_SIZE bytes of a file that is `file_size` bytes long. Returns
// nullopt when they do not end with the magic: the file carries no package. Throws PackageError
// when the magic is there but the fields are malformed or the payload and the facts would not lie
// between the executable and the trailer. The digest is not checked here.
std::optional<PackageTrailer> decode_trailer(std::string_view tail, std::uint64_t file_size);

// What the packaging step found that the package needs of the system it starts on: the highest
// glibc and C++ runtime symbol versions any carried file needs, and the libraries it leaves to
// the system, with the Debian package that held each where the build knew it, and the libraries
// it carries (which a system library may need in turn, and the program then takes from the
// package). The facts are lines of text: "glibc 2.35", "glibcxx 3.4.30", "library libOpenGL.so.0
// libopengl0" (the package name may be missing), "carried libpng16.so.16".
struct HostLibrary {
  std::string name;     // as a program asks for it: "libOpenGL.so.0"
  std::string package;  // "libopengl0", or empty
  bool operator==(const HostLibrary&) const = default;
};
struct PackageFacts {
  std::string glibc = {};    // "2.35", or empty when nothing carried needs glibc
  std::string glibcxx = {};  // "3.4.30", or empty
  std::vector<HostLibrary> libraries = {};
  std::vector<std::string> carried = {};
};

// The facts' text as the build writes it, and read back. Throws PackageError for a line that is
// none of the four kinds, or a version that is not dotted numbers.
std::string encode_facts(const PackageFacts& facts);
PackageFacts decode_facts(std::string_view text);

// Dotted version numbers compared as numbers: "2.9" < "2.17"; a missing part counts as 0.
int compare_versions(std::string_view a, std::string_view b);

// The components of an archive entry's name, "." and empty components dropped, so that "./a//b"
// gives {"a", "b"} and "./" gives none. Throws PackageError when the name is empty, absolute, or
// holds a ".." component: such an entry could land outside the unpack directory.
std::vector<std::string> entry_components(std::string_view name);

// Throws the PackageError that refuses the entry `name` for the reason `why`; the message shows the
// name quoted (os/text.h), on one line.
[[noreturn]] void refuse_entry(std::string_view name, const std::string& why,
                               RefusalCause cause = RefusalCause::kDamaged);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_PACKAGE_FORMAT_H_
