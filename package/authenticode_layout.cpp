/*
 * Reads a PE image's headers just far enough to find the fields that signing rewrites, then uses
 * them to bound and hash the package. The result of authenticode_layout, nullopt included, is what
 * package_end needs to step back over the certificate table and its zeros, and what
 * hash_leaving_out_signing needs to skip the two fields. Nothing is kept between calls; the bytes
 * come through the caller's ByteSource.
 */
#include "authenticode_layout.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "package_format.h"

namespace flash_migration {
namespace {

// Goes from the last byte to the first, so the bytes 0b 02 give 0x20b.
std::uint64_t little_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

// The `count` bytes at `at`, when the file has them.
bool read_if_there(ByteSource& file, std::uint64_t file_size, std::uint64_t at, std::size_t count,
                   unsigned char* out) {
  // Compared by subtraction, as `at + count` could wrap; the first test keeps `file_size - at`
  // from doing so.
  if (at > file_size || count > file_size - at) return false;
  file.read_at(at, reinterpret_cast<char*>(out), count);
  return true;
}

// The PE32 and PE32+ optional headers: their magic, and where the data directory's count and its
// entries start in them.
struct OptionalHeaderKind {
  std::uint64_t magic;
  std::uint64_t count_at;
  std::uint64_t directory_at;
};
constexpr OptionalHeaderKind kKinds[] = {{0x10b, 92, 96}, {0x20b, 108, 112}};
constexpr std::uint64_t kSecurityEntry = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
constexpr std::uint64_t kChecksumAt = 64;    // in either kind of optional header

}  // namespace

std::optional<AuthenticodeLayout> authenticode_layout(ByteSource& file, std::uint64_t file_size) {
  unsigned char dos[64];
  if (!read_if_there(file, file_size, 0, sizeof dos, dos) || dos[0] != 'M' || dos[1] != 'Z') {
    return std::nullopt;
  }
  const std::uint64_t pe_at = little_endian(dos + 0x3c, 4);
  // The signature, the file header and the optional header's magic.
  unsigned char head[4 + 20 + 2];
  if (!read_if_there(file, file_size, pe_at, sizeof head, head) ||
      std::string_view(reinterpret_cast<const char*>(head), 4) != std::string_view("PE\0\0", 4)) {
    return std::nullopt;
  }
  const std::uint64_t optional_size = little_endian(head + 4 + 16, 2);
  const std::uint64_t optional_at = pe_at + 4 + 20;
  const std::uint64_t magic = little_endian(head + 24, 2);
  const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const OptionalHeaderKind& k) { return k.magic == magic; });
  if (kind == std::end(kKinds)) return std::nullopt;
  // Each directory entry takes 8 bytes, so this is 96 + 32 = 128 in PE32 and 112 + 32 = 144 in
  // PE32+.
  const std::uint64_t entry_at = kind->directory_at + 8 * kSecurityEntry;
  // The optional header must hold the security entry, and say that it does.
  if (optional_size < entry_at + PE_SECURITY_ENTRY_SIZE) return std::nullopt;
  // Sized for the larger kind: 152 bytes, the 144 before the entry and its own 8.
  unsigned char optional[112 + 8 * (kSecurityEntry + 1)];
  // A directory count of 4 covers entries 0 to 3 only, so it must be at least 5.
  if (!read_if_there(file, file_size, optional_at, entry_at + PE_SECURITY_ENTRY_SIZE, optional) ||
      little_endian(optional + kind->count_at, 4) <= kSecurityEntry) {
    return std::nullopt;
  }
  AuthenticodeLayout layout;
  layout.checksum_at = optional_at + kChecksumAt;
  layout.security_entry_at = optional_at + entry_at;
  layout.certificates_at = static_cast<std::uint32_t>(little_endian(optional + entry_at, 4));
  layout.certificates_size = static_cast<std::uint32_t>(little_endian(optional + entry_at + 4, 4));
  return layout;
}

std::uint64_t package_end(ByteSource& file, std::uint64_t file_size,
                          const std::optional<AuthenticodeLayout>& layout) {
  if (!layout || (layout->certificates_at == 0 && layout->certificates_size == 0)) {
    return file_size;
  }
  const std::uint64_t at = layout->certificates_at;
  if (at > file_size || layout->certificates_size != file_size - at) {
    throw PackageError("damaged package: its certificate table does not end the file");
  }
  unsigned char padding[PE_CERTIFICATE_PADDING_MAX];
  // A table that starts within the first seven bytes leaves fewer to read.
  const std::uint64_t count = std::min<std::uint64_t>(at, sizeof padding);
  file.read_at(at - count, reinterpret_cast<char*>(padding), static_cast<std::size_t>(count));
  // With the table at 1000, padding[0] is byte 993; if bytes 997 to 999 are zero and 996 is not,
  // `end` stops at 997.
  std::uint64_t end = at;
  while (end > at - count && padding[end - 1 - (at - count)] == 0) --end;
  return end;
}

void hash_leaving_out_signing(ByteSource& file, std::uint64_t length,
                              const std::optional<AuthenticodeLayout>& layout, Sha256& hash) {
  // The pieces between the fields left out, in order.
  struct Gap {
    std::uint64_t at;
    std::uint64_t size;
  };
  std::vector<Gap> gaps;
  if (layout) {
    // Ascending order matters, since the loop below only moves forward: the checksum is at 64 in
    // the optional header, the security entry at 128 or 144.
    for (const Gap gap : {Gap{layout->checksum_at, PE_CHECKSUM_SIZE},
                          Gap{layout->security_entry_at, PE_SECURITY_ENTRY_SIZE}}) {
      if (gap.at <= length && gap.size <= length - gap.at) gaps.push_back(gap);
    }
  }
  // An empty gap at the end makes the loop hash the last stretch too, or the whole length when
  // there is no layout.
  gaps.push_back({length, 0});
  std::string piece;
  std::uint64_t at = 0;
  for (const Gap& gap : gaps) {
    while (at < gap.at) {
      piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(gap.at - at, 1 << 20)));
      file.read_at(at, piece.data(), piece.size());
      hash.update(piece);
      at += piece.size();
    }
    at += gap.size;
  }
}

}  // namespace flash_migration
