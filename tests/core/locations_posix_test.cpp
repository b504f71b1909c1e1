// File locations with POSIX paths: '/' as the separator, symbolic links, and /proc/self/exe.
#include "core_test.h"
#include "executable_path.h"
#include "locations.h"

namespace flash_migration::testing {
namespace {

TEST_F(CoreTest, BrokenLinkCountsAsMissing) {
  TempDir scratch;
  const std::filesystem::path app = scratch.make_dir("app");
  set_dirs(app, scratch.make_dir("bundle"));
  // The link exists but its target does not, and the bundle folder is empty, so there is no second
  // place to fall back on.
  std::filesystem::create_symlink(scratch.at("nowhere"), app / "firmware.bin");
  EXPECT_THROW(resolve_resource("firmware.bin"), MigrationAbort);
}

// An absolute name replaces the directory, an empty one leaves a trailing separator, and '..' is
// kept as written rather than resolved.
TEST(JoinPath, Table) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/opt/tool", "firmware.bin", "/opt/tool/firmware.bin"},
      {"/opt/tool", "", "/opt/tool/"},
      {"/opt/tool", "/abs/f.bin", "/abs/f.bin"},
      {"/opt/my tool", "a b.bin", "/opt/my tool/a b.bin"},
      {"/opt/tool", "../up.bin", "/opt/tool/../up.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.name;
}

TEST(RunningExecutablePath, IsThisTestBinaryWhereverTheWorkingDirectoryIs) {
  const std::string exe = running_executable_path();
  ASSERT_TRUE(std::filesystem::path(exe).is_absolute());
  const auto cwd = std::filesystem::current_path();
  // A path that depended on the working directory would change here. That directory belongs to the
  // whole process, so it is put back before the remaining checks.
  std::filesystem::current_path("/");
  EXPECT_EQ(running_executable_path(), exe);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
  EXPECT_EQ(std::filesystem::path(exe).filename(), "core_tests");
}

}  // namespace
}  // namespace flash_migration::testing
