// File locations with Windows paths: the backslash, drive letters, and names outside the ANSI code
// page, which must reach the file system as the same UTF-8 text.
#include <filesystem>

#include "core_test.h"
#include "executable_path.h"
#include "locations.h"
#include "utf8_path.h"

namespace flash_migration::testing {
namespace {

TEST(JoinPath, Table) {
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } cases[] = {
      {"C:\\tool", "firmware.bin", "C:\\tool\\firmware.bin"},
      {"C:\\tool", "", "C:\\tool\\"},
      {"C:\\tool\\", "firmware.bin", "C:\\tool\\firmware.bin"},
      {"C:\\tool", "D:\\abs\\f.bin", "D:\\abs\\f.bin"},
      // UNC names, also with forward slashes, and the long-path form are absolute as well.
      {"C:\\tool", "\\\\server\\share\\f.bin", "\\\\server\\share\\f.bin"},
      {"C:\\tool", "//server/share/f.bin", "//server/share/f.bin"},
      {"C:\\tool", "\\\\?\\C:\\long\\f.bin", "\\\\?\\C:\\long\\f.bin"},
      // Rooted without a drive: on the directory's drive, as Windows reads it.
      {"C:\\tool", "\\abs\\f.bin", "C:\\abs\\f.bin"},
      {"C:\\my tool", "a b.bin", "C:\\my tool\\a b.bin"},
      {"C:\\tool", "..\\up.bin", "C:\\tool\\..\\up.bin"},
      // A '/' in a name from the settings file stays as written; Windows reads it as a separator.
      {"C:\\tool", "fw/v2.bin", "C:\\tool\\fw/v2.bin"},
      {"C:\\dir with spaces \xC3\xBC", "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC.bin",
       "C:\\dir with spaces \xC3\xBC\\\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.name;
}

TEST_F(CoreTest, NamesOutsideTheAnsiCodePageAreFound) {
  TempDir scratch;
  const std::string app = scratch.make_dir("dir with spaces \xC3\xBC");
  set_dirs(from_utf8(app));
  for (const char* name : {"f\xC3\xBCr.bin", "\xCE\xA9mega.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin"}) {
    SCOPED_TRACE(name);
    const std::string file =
        scratch.write_file("dir with spaces \xC3\xBC\\" + std::string(name), "x");
    EXPECT_EQ(resolve_resource(name), file);
  }
  EXPECT_THROW(resolve_resource("\xCE\xA9mega.bin.missing"), MigrationAbort);
}

TEST(RunningExecutablePath, IsThisTestBinaryWhereverTheWorkingDirectoryIs) {
  const std::string exe = running_executable_path();
  ASSERT_TRUE(from_utf8(exe).is_absolute());
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path("C:\\");
  EXPECT_EQ(running_executable_path(), exe);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::equivalent(from_utf8(exe), from_utf8(CORE_TESTS_PROGRAM)));
  EXPECT_EQ(from_utf8(exe).filename(), "core_tests.exe");
}

}  // namespace
}  // namespace flash_migration::testing
