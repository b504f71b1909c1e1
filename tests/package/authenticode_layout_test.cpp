// A package whose launcher is a Windows executable, signed after it was built as a signing tool
// signs it: its checksum and security entry rewritten, zeros to a multiple of eight bytes and a
// certificate table appended. Made by hand on small PE headers, so that the rule is written here
// once more, apart from the reader: the digest leaves those two fields out (not zeroed: cut out, as
// Authenticode's hash does), and the trailer is found before the table.
#include "authenticode_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "digest.h"
#include "package_format.h"
#include "tar_pieces.h"
#include "unpack.h"

namespace flash_migration::testing {
namespace {

void put(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::uint64_t get(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Image {
  std::uint16_t magic = 0x20b;  // PE32+; 0x10b is PE32
  std::uint32_t directories = 16;
  std::uint16_t optional_size = 240;
  std::uint32_t pe_at = 0x80;
  const char* signature = "PE";
  std::uint32_t claimed_pe_at = 0;  // where the DOS header says the headers are, when not pe_at
};

// The headers of a PE image as a linker writes them (no sections: nothing here loads it), its
// checksum set, and some code after them.
std::string pe_image(const Image& image = {}) {
  std::string bytes(0x400, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put(bytes, 0x3c, image.claimed_pe_at != 0 ? image.claimed_pe_at : image.pe_at, 4);
  bytes.replace(image.pe_at, 2, image.signature);
  const std::size_t coff = image.pe_at + 4;
  put(bytes, coff, 0x8664, 2);
  put(bytes, coff + 16, image.optional_size, 2);
  const std::size_t optional = coff + 20;
  put(bytes, optional, image.magic, 2);
  put(bytes, optional + 64, 0x5c332, 4);
  put(bytes, optional + (image.magic == 0x20b ? 108 : 92), image.directories, 4);
  return bytes + std::string(3000, '\x90') + "the launcher's code";
}

std::optional<AuthenticodeLayout> layout_of(const std::string& bytes) {
  MemorySource source(bytes);
  return authenticode_layout(source, bytes.size());
}

std::string archive() {
  return ustar_file("esptool.exe", "MZ tool") + ustar_file("firmware.bin", "firmware") +
         end_of_archive();
}

// `launcher` with the archive and a trailer whose digest is made here: SHA-256 of the bytes before
// it with the `left_out` ranges (offset, size) cut away.
std::string package_of(const std::string& launcher,
                       const std::vector<std::pair<std::size_t, std::size_t>>& left_out) {
  PackageTrailer trailer{launcher.size(), archive().size(), 2};
  trailer.tar_length = archive().size();
  std::string out = launcher + archive();
  out += encode_trailer(trailer).substr(0, PACKAGE_DIGEST_AT);
  std::string digested;
  std::size_t at = 0;
  for (const auto& [from, size] : left_out) {
    digested += out.substr(at, from - at);
    at = from + size;
  }
  digested += out.substr(at);
  trailer.digest = sha256(digested);
  return out + encode_trailer(trailer).substr(PACKAGE_DIGEST_AT);
}

// PE32+ with the image at 0x80: the checksum at 0x80 + 24 + 64, the security entry at
// 0x80 + 24 + 144.
constexpr std::size_t kChecksumAt = 0xd8;
constexpr std::size_t kSecurityAt = 0x128;

std::string unsigned_package() {
  return package_of(pe_image(), {{kChecksumAt, 4}, {kSecurityAt, 8}});
}

// `package` as a signing tool leaves it: the checksum rewritten, `padding` zeros, then a table of
// `table_size` bytes that the security entry names.
std::string signed_copy(std::string package, std::size_t padding, std::size_t table_size = 1480) {
  put(package, kChecksumAt, 0x6241a, 4);
  package += std::string(padding, '\0');
  put(package, kSecurityAt, package.size(), 4);
  put(package, kSecurityAt + 4, table_size, 4);
  std::string table(table_size, '\x30');
  put(table, 0, table_size, 4);
  return package + table;
}

std::optional<PackageContents> read(const std::string& bytes) {
  MemorySource source(bytes);
  return read_contents(source, bytes.size());
}

std::string refusal(const std::string& bytes) {
  try {
    read(bytes);
  } catch (const PackageError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(AuthenticodeLayout, FindsTheTwoFieldsOfAnImageThatCanBeSigned) {
  static const struct {
    const char* what;
    Image image;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fields;
  } cases[] = {
      {"PE32+", {}, std::pair{0xd8, 0x128}},
      {"PE32", {.magic = 0x10b, .optional_size = 224}, std::pair{0xd8, 0x118}},
      {"headers further in", {.pe_at = 0x100}, std::pair{0x158, 0x1a8}},
      {"no PE signature", {.signature = "NE"}, std::nullopt},
      {"an optional header of another kind", {.magic = 0x107}, std::nullopt},
      {"only four directories", {.directories = 4}, std::nullopt},
      {"an optional header too short for the entry", {.optional_size = 150}, std::nullopt},
      {"headers past the end of the file", {.claimed_pe_at = 0x7ffffff0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<AuthenticodeLayout> layout = layout_of(pe_image(c.image));
    ASSERT_EQ(layout.has_value(), c.fields.has_value());
    if (!layout) continue;
    EXPECT_EQ(layout->checksum_at, c.fields->first);
    EXPECT_EQ(layout->security_entry_at, c.fields->second);
    EXPECT_EQ(layout->certificates_at, 0u);
    EXPECT_EQ(layout->certificates_size, 0u);
  }
  EXPECT_FALSE(layout_of("\x7f"
                         "ELF" +
                         std::string(4000, '\0'))
                   .has_value());
  EXPECT_FALSE(layout_of("MZ").has_value());
}

TEST(AuthenticodeLayout, ASignedPackageIsReadUpToItsCertificateTable) {
  const std::string package = unsigned_package();
  ASSERT_TRUE(read(package).has_value());
  for (std::size_t padding = 0; padding <= PE_CERTIFICATE_PADDING_MAX; ++padding) {
    SCOPED_TRACE("padding " + std::to_string(padding));
    const std::string signed_package = signed_copy(package, padding);
    ASSERT_NE(get(signed_package, kChecksumAt, 4), get(package, kChecksumAt, 4));
    const std::optional<PackageContents> contents = read(signed_package);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->trailer.archive_offset, pe_image().size());
    EXPECT_EQ(contents->trailer.archive_length, archive().size());
    std::string tar(static_cast<std::size_t>(contents->archive->length), '\0');
    contents->archive->source->read_at(0, tar.data(), tar.size());
    EXPECT_EQ(tar, archive());
  }
  // More zeros than any signing tool writes: something else changed the file.
  EXPECT_FALSE(read(signed_copy(package, PE_CERTIFICATE_PADDING_MAX + 1)).has_value());
}

TEST(AuthenticodeLayout, ASignedPackageWithAnyOtherByteChangedIsRefused) {
  const std::string signed_package = signed_copy(unsigned_package(), 4);
  const std::size_t trailer_at = signed_package.size() - 1480 - 4 - PACKAGE_TRAILER_SIZE;
  static const struct {
    const char* what;
    std::size_t at;
  } cases[] = {
      {"the DOS header", 0x40},
      {"the byte before the checksum", kChecksumAt - 1},
      {"the byte after the checksum", kChecksumAt + 4},
      {"the byte before the security entry", kSecurityAt - 1},
      {"the byte after the security entry", kSecurityAt + 8},
      {"the launcher's code", 0x800},
      {"the archive", pe_image().size() + 600},
      {"the trailer's entry count", trailer_at + 2 * 21 + 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = signed_package;
    changed[c.at] = static_cast<char>(changed[c.at] ^ 0x01);
    EXPECT_EQ(refusal(changed), "damaged package: it does not match the digest it carries");
  }
}

TEST(AuthenticodeLayout, ACertificateTableThatDoesNotEndTheFileIsRefused) {
  const std::string signed_package = signed_copy(unsigned_package(), 0);
  const std::uint64_t table_at = get(signed_package, kSecurityAt, 4);
  static const struct {
    const char* what;
    std::uint64_t at, size;
    std::string appended;
  } cases[] = {
      {"bytes after the table", table_at, 1480, "appended"},
      {"a table longer than the file", table_at, 1481, ""},
      {"a table past the end of the file", 0xfffffff0, 16, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = signed_package + c.appended;
    put(changed, kSecurityAt, c.at, 4);
    put(changed, kSecurityAt + 4, c.size, 4);
    EXPECT_EQ(refusal(changed), "damaged package: its certificate table does not end the file");
  }
}

// The format of an ELF launcher's packages stays as it was: every byte is digested.
TEST(AuthenticodeLayout, ALauncherThatIsNoWindowsExecutableHasNothingLeftOut) {
  std::string launcher =
      "\x7f"
      "ELF" +
      pe_image().substr(4);
  const std::string package = package_of(launcher, {});
  ASSERT_TRUE(read(package).has_value());
  for (const std::size_t at : {kChecksumAt, kSecurityAt}) {
    std::string changed = package;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(refusal(changed), "damaged package: it does not match the digest it carries") << at;
  }
}

}  // namespace
}  // namespace flash_migration::testing
