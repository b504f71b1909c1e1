/*
 * Checks where resolve_resource looks for a migration image: first in the application's folder,
 * then in the bundle folder, with an abort when neither has it. LocationsTest makes both folders
 * inside a temporary one and registers them through set_dirs, so a case starts in the packaged
 * state with empty folders. The last case moves between the packaged and the unpackaged state and
 * checks that app_dir and bundled_dir follow.
 */
#include "locations.h"
#include "core_test.h"

namespace flash_migration::testing {
namespace {

class LocationsTest : public CoreTest {
 protected:
  LocationsTest() : app(scratch.make_dir("app")), bundle(scratch.make_dir("bundle")) {
    set_dirs(app, bundle);
  }
  // Must stay declared before app and bundle: members are initialised in declaration order, and
  // the constructor makes both folders through scratch.
  TempDir scratch;
  std::filesystem::path app, bundle;
};

TEST_F(LocationsTest, AppDirectoryWinsOverBundle) {
  scratch.write_file("app/firmware.bin", "a");
  scratch.write_file("bundle/firmware.bin", "b");
  scratch.write_file("bundle/boot_app0.bin", "b");
  EXPECT_EQ(resolve_resource("firmware.bin"), (app / "firmware.bin").string());
  EXPECT_EQ(resolve_resource("boot_app0.bin"), (bundle / "boot_app0.bin").string());
  EXPECT_TRUE(lines.empty());
}

TEST_F(LocationsTest, AnyKindOfEntryCountsAndNothingIsOpened) {
  scratch.make_dir("bundle/images.d");
  const auto unreadable = scratch.write_file("app/locked.bin", "x");
  // With no permissions left, an ordinary user could not open the file, so finding it shows that
  // existence is enough.
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  EXPECT_EQ(resolve_resource("images.d"), (bundle / "images.d").string());
  EXPECT_EQ(resolve_resource("locked.bin"), unreadable);
}

TEST_F(LocationsTest, SubdirectoryAndAbsoluteNames) {
  const auto nested = scratch.write_file("bundle/fw/v2/firmware.bin", "x");
  // With the platform's own separator, which the name keeps as it stands.
  const std::string name = (std::filesystem::path("fw") / "v2" / "firmware.bin").string();
  EXPECT_EQ(resolve_resource(name), nested);
  const auto elsewhere = scratch.write_file("elsewhere/f.bin", "x");
  EXPECT_EQ(resolve_resource(elsewhere), elsewhere);
}

TEST_F(LocationsTest, EmptyNameIsTheAppDirectoryWithASeparator) {
  EXPECT_EQ(resolve_resource(""), app.string() + char(std::filesystem::path::preferred_separator));
}

TEST_F(LocationsTest, MissingFileDiesNamingTheFileAsGiven) {
  // Caught by hand because the exit code is checked as well; FAIL leaves the test at once if
  // nothing was thrown.
  try {
    resolve_resource("sub/firmware.bin");
    FAIL() << "expected an abort";
  } catch (const MigrationAbort& a) {
    EXPECT_EQ(a.code, 1);
  }
  EXPECT_EQ(lines, std::vector<Line>{err("\nERROR: Missing required migration image: "
                                         "sub/firmware.bin\n")});
}

TEST_F(LocationsTest, DirectoriesFollowThePackagedState) {
  EXPECT_TRUE(is_frozen());
  EXPECT_EQ(app_dir(), app.string());
  EXPECT_EQ(bundled_dir(), bundle.string());

  set_package_dirs(app.string(), "");  // a package without an unpack directory of its own
  EXPECT_EQ(bundled_dir(), app.string());

  // One directory means an unpackaged run, where both functions give the same folder.
  set_dirs(app);
  EXPECT_FALSE(is_frozen());
  EXPECT_EQ(bundled_dir(), app_dir());
}

}  // namespace
}  // namespace flash_migration::testing
