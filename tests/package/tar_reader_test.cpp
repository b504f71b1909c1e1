/*
 * Runs TarReader over archives built in memory and checks both what it accepts and the exact words
 * with which it refuses. Small helpers join headers, padded data and the end marker into one
 * string, which then goes through read_all when it must pass or refusal when it must not. The test
 * for skipped data calls next() on the reader itself.
 */
#include "tar_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_format.h"
#include "tar_pieces.h"
#include "tar_reading.h"

namespace flash_migration::testing {
namespace {

using flash_migration::MemorySource;
using flash_migration::TarReader;

TEST(TarReader, ReadsHandMadeUstarWithPaddingAfterTheEnd) {
  // These are forms that must pass: a type byte of '\0' counts as a file just as '0' does, an
  // extended header holding only mtime is no obstacle, and 8192 zero bytes may follow the end
  // marker. Mode 0711 shows up as the x in the result.
  const std::string archive = ustar_header("a.bin", '0', 3) + padded_data("abc") +
                              ustar_header("old-style", '\0', 0, 0711) + pax_header({"mtime=1.5"}) +
                              ustar_header("d/", '5', 0) + end_of_archive() +
                              std::string(8192, '\0');
  EXPECT_EQ(read_all(archive),
            (std::vector<Seen>{{"file /a.bin abc"}, {"file /old-style x "}, {"dir /d "}}));
}

TEST(TarReader, SkipsDataThatWasNotRead) {
  // The 700 bytes fill two 512-byte blocks, so next() has to pass 1024 bytes, padding included, to
  // land on the second header.
  const std::string archive =
      ustar_file("one", std::string(700, '1')) + ustar_file("two", "2") + end_of_archive();
  MemorySource source(archive);
  TarReader reader(source, archive.size());
  ASSERT_TRUE(reader.next().has_value());
  std::optional<flash_migration::TarEntry> second = reader.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->name, "two");
  // Asked twice, because the end has to stay the end on further calls.
  EXPECT_FALSE(reader.next().has_value());
  EXPECT_FALSE(reader.next().has_value());
}

TEST(TarReader, RefusesWhatThePackagingStepNeverWrites) {
  const std::string end = end_of_archive();
  // The end marker closes each archive, so a refusal here is about the entry and not about a cut
  // archive. In the last row the message names ../x and not a: the path record replaces the
  // header's name before that name is judged.
  static const struct {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"a block device", ustar_header("disk", '4', 0) + end,
       "refused package entry \"disk\": devices are not unpacked"},
      {"a GNU sparse file", ustar_header("holes", 'S', 0) + end,
       "refused package entry \"holes\": sparse files are not unpacked"},
      {"a GNU long name", ustar_header("././@LongLink", 'L', 0) + end,
       "refused package entry \"././@LongLink\": only files and folders are unpacked"},
      {"a global pax header", pax_header({"comment=x"}, 'g') + ustar_header("a", '0', 0) + end,
       "refused package entry \"PaxHeader/entry\": global extended headers are not unpacked"},
      {"a link path record", pax_header({"linkpath=/etc"}) + ustar_header("a", '0', 0) + end,
       "refused package entry \"a\": the extended header record \"linkpath\" is not unpacked"},
      {"a name that climbs out", pax_header({"path=../x"}) + ustar_header("a", '0', 0) + end,
       "refused package entry \"../x\": it climbs out of the unpack directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.archive), c.message);
  }
}

TEST(TarReader, RefusesDamage) {
  const std::string one = ustar_header("a.bin", '0', 3) + padded_data("abc");
  std::string bad_sum = one;
  // The stored checksum was taken with 'a' in this byte; with 'b' the real sum is one higher.
  bad_sum[0] = 'b';
  std::string bad_size = ustar_header("a.bin", '0', 3);
  // Offset 124 is the first byte of the size field, and 9 is no octal digit. The checksum is then
  // made anew, or the reader would stop there and the size would go untested.
  bad_size[124] = '9';
  bad_size = with_checksum(bad_size);
  // The header size of 12 fits "99 path=abc\n" exactly, so only the record's own claim of 99 bytes
  // is wrong. The record size=99999999 overrides the 3 in the header after it, which is why a.bin
  // then runs past the archive.
  static const struct {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"a changed header", bad_sum + end_of_archive(),
       "damaged package: an archive header's checksum does not match"},
      {"not ustar", ustar_header("a.bin", '0', 0, 0644, std::string_view("ustar  \0", 8)),
       "damaged package: an archive header is not a ustar header"},
      {"a size that is not octal", bad_size, "damaged package: the size of \"a.bin\" is malformed"},
      {"cut inside the data", ustar_header("big.bin", '0', 1000) + std::string(500, 'b'),
       "damaged package: the archive ends inside \"big.bin\""},
      {"cut inside a header", one + std::string(100, '\0'),
       "damaged package: the archive ends in the middle of an entry"},
      {"no end marker", one, "damaged package: the archive ends without its end marker"},
      {"half an end marker", one + std::string(512, '\0') + std::string(512, 'x'),
       "damaged package: the end of the archive is malformed"},
      {"bytes after the end", one + end_of_archive() + "x",
       "damaged package: there are bytes after the end of the archive"},
      {"a folder with data", ustar_header("d/", '5', 3) + padded_data("abc") + end_of_archive(),
       "damaged package: the folder \"d/\" holds data"},
      {"an extended header without its entry", pax_header({"path=x"}) + end_of_archive(),
       "damaged package: an extended header is not followed by an entry"},
      {"two extended headers", pax_header({"path=x"}) + pax_header({"path=y"}) + one,
       "damaged package: two extended headers follow each other"},
      {"a record whose length is wrong",
       ustar_header("PaxHeader/a", 'x', 12) + padded_data("99 path=abc\n") + one,
       "damaged package: an extended header is malformed"},
      {"a record with no key", pax_header({"=abc"}) + one,
       "damaged package: an extended header is malformed"},
      {"an unusable size record", pax_header({"size=12x"}) + one,
       "damaged package: an extended header holds an unusable size"},
      {"a size record past the archive", pax_header({"size=99999999"}) + one,
       "damaged package: the archive ends inside \"a.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.archive), c.message);
  }
}

}  // namespace
}  // namespace flash_migration::testing
