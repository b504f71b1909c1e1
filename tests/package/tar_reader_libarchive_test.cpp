// The reader against what an archive library writes: the dialect the packaging step writes, and
// the kinds of entry it never writes, which only a library makes on request. The hand-made cases
// are in tar_reader_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tar_reading.h"
#include "test_package.h"

namespace flash_migration::testing {
namespace {

using Kind = TarEntry::Kind;

TEST(TarReader, ReadsWhatTheArchiveWriterWrites) {
  // A long and a non-ASCII name make the writer use pax path records, as the packaging step does.
  const std::string long_name = std::string(120, 'l') + "/deep name.bin";
  const std::string archive = make_tar({
      file("esptool", "#!tool", 0755),
      TarEntry{"tool/", Kind::kFolder, "", 0755, ""},
      file(long_name, std::string(1500, 'd')),
      file("f\xC3\xBC"
           "r.bin",
           ""),
      file("./boot.bin", "boot", 0600),
  });
  EXPECT_EQ(read_all(archive),
            (std::vector<Seen>{
                {"file /esptool x #!tool"},
                {"dir /tool x "},
                {"file /" + std::string(120, 'l') + "/deep name.bin " + std::string(1500, 'd')},
                {"file /f\xC3\xBC"
                 "r.bin "},
                {"file /boot.bin boot"},
            }));
}

TEST(TarReader, RefusesTheOtherKindsAnArchiveWriterWrites) {
  static const struct {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"a symbolic link", make_tar({TarEntry{"l", Kind::kSymlink, "", 0777, "/bin/true"}}),
       "refused package entry \"l\": links are not unpacked"},
      {"a hard link", make_tar({file("a", "a"), TarEntry{"h", Kind::kHardlink, "", 0644, "a"}}),
       "refused package entry \"h\": links are not unpacked"},
      {"a device", make_tar({TarEntry{"null", Kind::kCharDevice, "", 0666, ""}}),
       "refused package entry \"null\": devices are not unpacked"},
      {"a named pipe", make_tar({TarEntry{"pipe", Kind::kFifo, "", 0644, ""}}),
       "refused package entry \"pipe\": only files and folders are unpacked"},
      {"a pax sparse file", make_tar({TarEntry{.name = "holes", .data = "x", .sparse = true}}),
       "refused package entry \"GNUSparseFile.0/holes\": the extended header record "
       "\"GNU.sparse.major\" is not "
       "unpacked"},
      {"a vendor pax record",
       make_tar({TarEntry{.name = "tool", .data = "t", .xattrs = {{"user.origin", "vendor"}}}}),
       "refused package entry \"tool\": the extended header record "
       "\"LIBARCHIVE.xattr.user.origin\" "
       "is not unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.archive), c.message);
  }
}

}  // namespace
}  // namespace flash_migration::testing
