#include "package_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace flash_migration::testing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The bytes packaging/make_package.cmake appends; a change here breaks every package already made.
TEST(PackageTrailer, HasTheLayoutTheBuildWrites) {
  EXPECT_EQ(encode_trailer({1234, 56, 7}),
            "00000000000000001234 00000000000000000056 00000000000000000007 "
            "FLASH_MIGRATION_PACKAGE\n");
  EXPECT_EQ(encode_trailer({kMax, 0, 0}).size(), PACKAGE_TRAILER_SIZE);
}

TEST(PackageTrailer, ReadsBackWhatWasWritten) {
  static const struct {
    std::uint64_t offset, length, count;
  } cases[] = {{0, 0, 0}, {1, 2, 3}, {4096, 22'000'000, 5}, {kMax - PACKAGE_TRAILER_SIZE, 0, kMax}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.length));
    std::string tail = encode_trailer({c.offset, c.length, c.count});
    std::optional<PackageTrailer> t =
        decode_trailer(tail, c.offset + c.length + PACKAGE_TRAILER_SIZE);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->archive_offset, c.offset);
    EXPECT_EQ(t->archive_length, c.length);
    EXPECT_EQ(t->entry_count, c.count);
  }
}

TEST(PackageTrailer, AFileWithoutTheMagicIsNoPackage) {
  std::string real = encode_trailer({10, 20, 1});
  std::string no_newline = real;
  no_newline.back() = ' ';
  std::string other_magic = real;
  other_magic[other_magic.size() - 5] = 'X';
  static const struct {
    const char* what;
    std::string tail;
    std::uint64_t file_size;
  } cases[] = {
      {"the end of an ordinary executable", std::string(PACKAGE_TRAILER_SIZE, '\0'), 100000},
      {"magic without its line feed", no_newline, 30 + PACKAGE_TRAILER_SIZE},
      {"another magic", other_magic, 30 + PACKAGE_TRAILER_SIZE},
      {"fewer bytes than a trailer", real.substr(1), 30 + PACKAGE_TRAILER_SIZE},
      {"a file shorter than a trailer", real, PACKAGE_TRAILER_SIZE - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_trailer(c.tail, c.file_size).has_value());
  }
}

TEST(PackageTrailer, RefusesATrailerThatDoesNotFitItsFile) {
  const std::string magic(PACKAGE_MAGIC);
  const std::string digits20 = "00000000000000000010";
  static const struct {
    const char* what;
    std::string tail;
    std::uint64_t file_size;
    const char* message;
  } cases[] = {
      {"letter among the digits", "0000000000000000001x " + digits20 + " " + digits20 + " " + magic,
       1000, "damaged package: its trailer is malformed"},
      {"missing space", digits20 + "0" + digits20 + " " + digits20 + " " + magic, 1000,
       "damaged package: its trailer is malformed"},
      {"number beyond 64 bits", "99999999999999999999 " + digits20 + " " + digits20 + " " + magic,
       1000, "damaged package: its trailer is malformed"},
      {"sign instead of a digit", "-0000000000000000010 " + digits20 + " " + digits20 + " " + magic,
       1000, "damaged package: its trailer is malformed"},
      {"offset past the end", encode_trailer({5000, 0, 1}), 1000,
       "damaged package: its trailer points past the end of the file"},
      {"length past the end", encode_trailer({10, 1000, 1}), 1000,
       "damaged package: its trailer points past the end of the file"},
      {"offset and length that wrap around", encode_trailer({10, kMax - 5, 1}), 1000,
       "damaged package: its trailer points past the end of the file"},
      {"a gap before the trailer", encode_trailer({10, 20, 1}), 10 + 20 + 1 + PACKAGE_TRAILER_SIZE,
       "damaged package: its archive does not end where the trailer begins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.tail.size(), PACKAGE_TRAILER_SIZE);
    try {
      decode_trailer(c.tail, c.file_size);
      ADD_FAILURE() << "accepted";
    } catch (const PackageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PackageEntryName, KeepsNamesInsideTheDirectory) {
  static const struct {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"esptool", {"esptool"}},
      {"./esptool", {"esptool"}},
      {"tool/lib/x.so", {"tool", "lib", "x.so"}},
      {"a//b/./c/", {"a", "b", "c"}},
      {"./", {}},
      {".", {}},
      {"...", {"..."}},
      {"..hidden", {"..hidden"}},
      {"trailing..", {"trailing.."}},
      {"with space/and\\backslash", {"with space", "and\\backslash"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry_components(c.name), c.parts);
  }
}

TEST(PackageEntryName, RefusesNamesThatCouldLandOutside) {
  static const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"", "refused package entry with an empty name"},
      {"/etc/passwd", "refused package entry \"/etc/passwd\": absolute path"},
      {"//esptool", "refused package entry \"//esptool\": absolute path"},
      {"..", "refused package entry \"..\": it climbs out of the unpack directory"},
      {"../escaped", "refused package entry \"../escaped\": it climbs out of the unpack directory"},
      {"a/../../escaped",
       "refused package entry \"a/../../escaped\": it climbs out of the unpack directory"},
      // Even a ".." that would stay inside is refused: nothing legitimate needs one.
      {"a/../b", "refused package entry \"a/../b\": it climbs out of the unpack directory"},
      {"a/..", "refused package entry \"a/..\": it climbs out of the unpack directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      entry_components(c.name);
      ADD_FAILURE() << "accepted";
    } catch (const PackageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(PackageEntryName, QuotesOnOneLine) {
  EXPECT_EQ(quote_entry_name("a\nb\rc\x7f"
                             "d\te"),
            "\"a?b?c?d?e\"");
  EXPECT_EQ(quote_entry_name("plain name"), "\"plain name\"");
}

}  // namespace
}  // namespace flash_migration::testing
