// The settings file in what only POSIX has: a FIFO in its place, and a file its reader may not
// open (permission bits, and root, which reads any file).
#include <sys/stat.h>

#include <string>

#include "as_nobody.h"
#include "core_test.h"
#include "locations.h"
#include "settings.h"

namespace flash_migration::testing {
namespace {

class SettingsPosixTest : public CoreTest {
 protected:
  SettingsPosixTest() { set_dirs(scratch.make_dir("app"), scratch.make_dir("bundle")); }
  TempDir scratch;
};

TEST_F(SettingsPosixTest, FifoInPlaceOfTheFileDoesNotHang) {
  const std::string fifo = scratch.at("app/migration_version.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsPosixTest, UnreadableFileIsPassedOver) {
  const auto p = scratch.write_file("app/migration_version.json", R"({"version":"a"})");
  std::filesystem::permissions(p, std::filesystem::perms::none);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  // Root reads any file, so there the settings are loaded by a child that gives root up. It must
  // still see the file, or the test would pass for a missing one.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  EXPECT_EQ(as_nobody([&] { return std::to_string(path_exists(p)) + " " + load_cfg().version; }),
            "1 b");
}

}  // namespace
}  // namespace flash_migration::testing
