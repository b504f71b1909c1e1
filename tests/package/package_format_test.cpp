#include "package_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace flash_migration::testing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The same digest twice, as the trailer's lower-case text and as the 32 bytes the encoder takes;
// the two must be changed together.
const std::string kDigestHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr std::array<std::uint8_t, 32> kDigest = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The bytes packaging/make_package.cmake appends; a change here breaks every package already made.
TEST(PackageTrailer, HasTheLayoutTheBuildWrites) {
  EXPECT_EQ(encode_trailer({1234, 56, 7, 89, 4096, 300, 4194304, PayloadCodec::kZstd, kDigest}),
            "00000000000000001234 00000000000000000056 00000000000000000007 "
            "00000000000000000089 00000000000000004096 00000000000000000300 "
            "00000000000004194304 zstd " +
                kDigestHex + " FLASH_MIGRATION_PACKAGE\n");
  EXPECT_EQ(encode_trailer({1, 2, 3}).substr(7 * 21, 5), "tar  ");
  EXPECT_EQ(PACKAGE_TRAILER_SIZE, 241u);
  EXPECT_EQ(encode_trailer({kMax, 0, 0}).size(), PACKAGE_TRAILER_SIZE);
  EXPECT_EQ(encode_trailer({1, 2, 3}).substr(PACKAGE_DIGEST_AT, 64), std::string(64, '0'));
}

TEST(PackageTrailer, ReadsBackWhatWasWritten) {
  static const struct {
    std::uint64_t offset, length, count, facts, unpacked, tar, frame;
    PayloadCodec codec;
  } cases[] = {{0, 0, 0, 0, 0, 0, 0, PayloadCodec::kTar},
               {1, 2, 3, 4, 5, 6, 7, PayloadCodec::kZstd},
               {4096, 22'000'000, 5, 300, 70'000'000, 88'000'000, 4194304, PayloadCodec::kZstd},
               {kMax - PACKAGE_TRAILER_SIZE, 0, kMax, 0, kMax, kMax, kMax, PayloadCodec::kTar}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.length));
    std::string tail = encode_trailer(
        {c.offset, c.length, c.count, c.facts, c.unpacked, c.tar, c.frame, c.codec, kDigest});
    std::optional<PackageTrailer> t =
        decode_trailer(tail, c.offset + c.length + c.facts + PACKAGE_TRAILER_SIZE);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->archive_offset, c.offset);
    EXPECT_EQ(t->archive_length, c.length);
    EXPECT_EQ(t->entry_count, c.count);
    EXPECT_EQ(t->facts_length, c.facts);
    EXPECT_EQ(t->unpacked_size, c.unpacked);
    EXPECT_EQ(t->tar_length, c.tar);
    EXPECT_EQ(t->frame_length, c.frame);
    EXPECT_EQ(t->codec, c.codec);
    EXPECT_EQ(t->digest, kDigest);
  }
}

// These inputs must give an empty result and not throw, since an ordinary program takes this path
// too. The file size of 30 plus the trailer fits offset 10 and length 20, so in the rows using it
// only the tail itself can be the cause.
TEST(PackageTrailer, AFileWithoutTheMagicIsNoPackage) {
  std::string real = encode_trailer({10, 20, 1});
  std::string no_newline = real;
  no_newline.back() = ' ';
  std::string other_magic = real;
  // The fifth byte from the end is the K of PACKAGE, so the line feed stays intact and only the
  // word differs.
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

// A trailer written field by field, so that each field can be made wrong on its own.
std::string trailer_of(const std::vector<std::string>& numbers, const std::string& codec = "zstd",
                       const std::string& digest = kDigestHex) {
  // Nothing is padded or checked here: callers pass numbers of 20 characters and a codec of four,
  // or the trailer gets the wrong size.
  std::string out;
  for (const std::string& n : numbers) out += n + " ";
  return out + codec + " " + digest + " " + std::string(PACKAGE_MAGIC);
}

TEST(PackageTrailer, RefusesATrailerThatDoesNotFitItsFile) {
  const std::string d = "00000000000000000010";
  const std::string zero = "00000000000000000000";
  const char* const kMalformed = "damaged package: its trailer is malformed";
  const char* const kPast = "damaged package: its trailer points past the end of the file";
  std::string upper_digest = kDigestHex;
  upper_digest[20] = 'A';
  static const struct {
    const char* what;
    std::string tail;
    std::uint64_t file_size;
    const char* message;
  } cases[] = {
      {"letter among the digits",
       trailer_of({"0000000000000000001x", d, d, zero, zero, zero, zero}), 1000, kMalformed},
      {"missing space",
       d + "0" + trailer_of({d, d, zero, zero, zero, zero}).substr(0, PACKAGE_TRAILER_SIZE - 21),
       1000, kMalformed},
      {"number beyond 64 bits", trailer_of({"99999999999999999999", d, d, zero, zero, zero, zero}),
       1000, kMalformed},
      {"sign instead of a digit",
       trailer_of({"-0000000000000000010", d, d, zero, zero, zero, zero}), 1000, kMalformed},
      {"a letter in the archive's length decompressed",
       trailer_of({d, d, d, zero, zero, "0000000000000000x000", zero}), 1000, kMalformed},
      {"a letter in the frame length",
       trailer_of({d, d, d, zero, zero, zero, "00000000000004194x04"}), 1000, kMalformed},
      {"a codec it does not know", trailer_of({d, d, d, zero, zero, zero, zero}, "gzip"), 1000,
       kMalformed},
      {"a digest in capitals", trailer_of({d, d, d, zero, zero, zero, zero}, "zstd", upper_digest),
       1000, kMalformed},
      {"a digest that is not hexadecimal",
       trailer_of({d, d, d, zero, zero, zero, zero}, "zstd", std::string(63, '0') + "g"), 1000,
       kMalformed},
      {"offset past the end", encode_trailer({5000, 0, 1}), 1000, kPast},
      {"length past the end", encode_trailer({10, 1000, 1}), 1000, kPast},
      {"facts past the end", encode_trailer({10, 20, 1, 1000}), 1000, kPast},
      {"offset and length that wrap around", encode_trailer({10, kMax - 5, 1}), 1000, kPast},
      {"length and facts that wrap around", encode_trailer({10, 20, 1, kMax - 25}), 1000, kPast},
      {"a gap before the trailer", encode_trailer({10, 20, 1}), 10 + 20 + 1 + PACKAGE_TRAILER_SIZE,
       "damaged package: its archive does not end where the trailer begins"},
      {"a gap after the facts", encode_trailer({10, 20, 1, 5}),
       10 + 20 + 5 + 1 + PACKAGE_TRAILER_SIZE,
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
      EXPECT_EQ(e.cause, RefusalCause::kDamaged);
    }
  }
}

// A library without a known package, such as libx.so.1, is written with no trailing space and
// reads back with an empty package name. The order of libraries and carried files is kept.
TEST(PackageFacts, ReadBackWhatWasWritten) {
  const PackageFacts facts{
      "2.35",
      "3.4.30",
      {{"libOpenGL.so.0", "libopengl0"}, {"libc.so.6", "libc6"}, {"libx.so.1", ""}},
      {"libQt6Core.so.6", "libpng16.so.16"}};
  const std::string text = encode_facts(facts);
  EXPECT_EQ(text,
            "glibc 2.35\nglibcxx 3.4.30\nlibrary libOpenGL.so.0 libopengl0\nlibrary libc.so.6 "
            "libc6\nlibrary libx.so.1\ncarried libQt6Core.so.6\ncarried libpng16.so.16\n");
  const PackageFacts back = decode_facts(text);
  EXPECT_EQ(back.glibc, "2.35");
  EXPECT_EQ(back.glibcxx, "3.4.30");
  EXPECT_EQ(back.libraries, facts.libraries);
  EXPECT_EQ(back.carried, facts.carried);
  // Empty text is valid and means no facts, unlike a single empty line, which is refused.
  const PackageFacts none = decode_facts("");
  EXPECT_EQ(none.glibc, "");
  EXPECT_TRUE(none.libraries.empty());
}

// Each line needs its line feed, a known key and the right number of words. Versions are digits
// parted by single dots, and libraries are bare names, never paths.
TEST(PackageFacts, RefusesLinesTheBuildNeverWrites) {
  static const char* const cases[] = {
      "glibc 2.35",  // no line feed
      "glibc\n",
      "glibc two\n",
      "glibc 2..35\n",
      "glibc .2\n",
      "glibcxx 3.4.\n",
      "library\n",
      "library /lib/libc.so.6 libc6\n",
      "library libc.so.6 libc6 extra\n",
      "carried\n",
      "carried lib/libx.so\n",
      "unknown 1\n",
      "\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      decode_facts(text);
      ADD_FAILURE() << "accepted";
    } catch (const PackageError& e) {
      // Only the fixed start of the message is compared; the whole of it is printed on a mismatch.
      EXPECT_TRUE(std::string(e.what()).starts_with("damaged package: its facts hold the line "))
          << e.what();
    }
  }
}

// Parts compare as numbers, so 2.9 comes before 2.17 although '9' sorts after '1' as text. A
// missing part counts as zero: 3.4 equals 3.4.0 and is below 3.4.1.
TEST(PackageFacts, VersionsCompareAsNumbers) {
  static const struct {
    const char* a;
    const char* b;
    // Exactly -1, 0 or 1, not merely a negative or positive number.
    int order;
  } cases[] = {
      {"2.35", "2.35", 0},  {"2.9", "2.17", -1},     {"2.17", "2.9", 1},
      {"2.31", "2.35", -1}, {"3.4.30", "3.4.29", 1}, {"3.4", "3.4.0", 0},
      {"3.4", "3.4.1", -1}, {"2.2.5", "2.3", -1},    {"10", "9.99", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
  }
}

// Names are split at slashes, and empty and "." parts are dropped, so "a//b/./c/" gives a, b, c
// and "./" gives nothing. Dots matter only when they are the whole part, and a backslash is an
// ordinary character.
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
      // The name is shown through the one quoting of outside text: on one line, and nothing in
      // it reaches the terminal as a control.
      {"\x1b]0;x\x07\n/../b",
       "refused package entry \"?]0;x??"
       "/../b\": it climbs out of the unpack directory"},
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

}  // namespace
}  // namespace flash_migration::testing
