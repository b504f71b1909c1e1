// What Authenticode signing changes in a package whose launcher is a Windows executable (a PE
// image), so that a package signed after it was built still matches its own digest and still
// finds its trailer. A signing tool (osslsigncode, signtool) rewrites two fields of the image's
// headers, its checksum and the security entry of its data directory (which then says where the
// certificate table lies), pads the file with up to seven zeros to a multiple of eight bytes and
// appends the certificate table. The package's digest leaves out exactly those two fields, as
// Authenticode's own hash does, and the trailer is looked for before the zeros and the table; what
// Authenticode signs (everything else, the payload included) is what the digest covers. A launcher
// that is no PE image (an ELF one) has nothing left out, and its file ends with the trailer. The
// build writes the same rule (packaging/make_package.cmake); both sides must agree byte for byte.
//
// Thread-safety: plain functions over their arguments.
#ifndef FLASH_MIGRATION_PACKAGE_AUTHENTICODE_LAYOUT_H_
#define FLASH_MIGRATION_PACKAGE_AUTHENTICODE_LAYOUT_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "digest.h"
#include "tar_reader.h"

namespace flash_migration {

inline constexpr std::uint64_t PE_CHECKSUM_SIZE = 4;
inline constexpr std::uint64_t PE_SECURITY_ENTRY_SIZE = 8;
// The most zeros a signing tool puts before the certificate table.
inline constexpr std::uint64_t PE_CERTIFICATE_PADDING_MAX = 7;

struct AuthenticodeLayout {
  std::uint64_t checksum_at = 0;        // the optional header's CheckSum
  std::uint64_t security_entry_at = 0;  // IMAGE_DIRECTORY_ENTRY_SECURITY: offset, then size
  // What the security entry says: the certificate table's file offset and size, 0 and 0 in an
  // image nobody has signed.
  std::uint32_t certificates_at = 0;
  std::uint32_t certificates_size = 0;
};

// The layout of the PE image at the start of `file` (`file_size` bytes long), or nullopt when the
// file does not start with one whose headers hold a security entry: then nothing is left out.
// Throws PackageError when the file cannot be read.
std::optional<AuthenticodeLayout> authenticode_layout(ByteSource& file, std::uint64_t file_size);

// Where the package ends in its file: before the certificate table and its padding when the
// layout says the image is signed, else at the file's end. Throws PackageError when the security
// entry names a table that does not end the file (anything after it would be covered by neither
// signature nor digest).
std::uint64_t package_end(ByteSource& file, std::uint64_t file_size,
                          const std::optional<AuthenticodeLayout>& layout);

// Adds the `length` bytes of `file` from its start to `hash`, leaving out the layout's two fields
// where they lie wholly inside them.
void hash_leaving_out_signing(ByteSource& file, std::uint64_t length,
                              const std::optional<AuthenticodeLayout>& layout, Sha256& hash);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_PACKAGE_AUTHENTICODE_LAYOUT_H_
