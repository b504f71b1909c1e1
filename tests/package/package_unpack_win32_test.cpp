// The Windows unpacker, beside the cases every platform shares (package_unpack_cases.h): what
// only Windows has (who may touch what it made, names Windows reads as something else, ".exe"
// making a program, junctions, the advice to set TMP).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files.h"
#include "package_unpack_cases.h"
#include "tar_pieces.h"
#include "temp_dir.h"
#include "unpack.h"
#include "utf8_path.h"
#include "win32_security.h"
#include "win32_text.h"
#include "windows_test_support.h"

namespace flash_migration::testing {

const std::string_view kLauncherBytes = "MZ launcher bytes";
// Six random bytes in hexadecimal.
const std::size_t kRandomNameLength = 12;

std::string no_such_file_text() { return win32_error_text(ERROR_FILE_NOT_FOUND); }
std::string no_such_path_text() { return win32_error_text(ERROR_PATH_NOT_FOUND); }

std::string unpack_parent_advice() {
  return "; set TMP to a folder of your own, for example TMP=%LOCALAPPDATA%\\Temp";
}

// Owned by the user (or the system), and no access granted to anyone else; Windows keeps no
// execute bit.
void expect_private(const std::string& path, Made) {
  const Handle h(CreateFileW(extended_path(path).c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(h.valid()) << path;
  const AccessFacts access = access_facts(h.get());
  EXPECT_TRUE(access.owned_by_user_or_system) << path;
  EXPECT_FALSE(access.others_have_access) << path;
}

// On Windows a name ending in ".exe", in any letters, makes a program; the execute bit does not.
std::vector<ProgramCase> platform_program_cases() {
  return {
      {"the extension in capitals", {{".flash_migration/A.EXE", 0755}}, ".flash_migration/A.EXE"},
      {"without the execute bit", {{".flash_migration/a.exe", 0644}}, ".flash_migration/a.exe"},
      {"an executable without .exe", {{".flash_migration/flash_migration", 0755}}, ""},
  };
}

namespace {

class UnpackWin32Test : public UnpackTest {};

// Names that Windows would read as something else than a file of that name in the directory.
TEST_F(UnpackWin32Test, RefusesNamesWindowsReadsOtherwise) {
  const std::string tool = ustar_file("esptool.exe", "MZ tool");
  static const struct {
    const char* what;
    std::string archive;
    std::string message;
  } cases[] = {
      {"a backslash that climbs out", tool + ustar_file("a\\..\\..\\evil.exe", "x"),
       "refused package entry \"a\\..\\..\\evil.exe\": its name holds a backslash, which Windows "
       "takes for a folder separator"},
      {"another file's data stream", tool + ustar_file("esptool.exe:payload", "x"),
       "refused package entry \"esptool.exe:payload\": its name holds a colon, which Windows "
       "takes for a drive or a data stream"},
      {"a device", tool + ustar_file("nul.bin", "x"),
       "refused package entry \"nul.bin\": its name is that of a Windows device"},
      {"a device as a folder", tool + ustar_file("COM3/x.bin", "x"),
       "refused package entry \"COM3/x.bin\": its name is that of a Windows device"},
      {"a name Windows would shorten", tool + ustar_file("firmware.bin.", "x"),
       "refused package entry \"firmware.bin.\": its name ends in a dot or a space, which "
       "Windows drops"},
      {"the same name in other letters", tool + ustar_file("ESPTOOL.EXE", "x"),
       "refused package entry \"ESPTOOL.EXE\": it appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_refused(make_package(kLauncherBytes, c.archive + end_of_archive(), 2), c.message);
  }
}

class UnpackParentWin32Test : public UnpackParentTest {};

TEST_F(UnpackParentWin32Test, AcceptsTheUsersOwnFolderWithForwardSlashes) {
  std::string other_spelling = dir_.path() + "\\";
  for (char& c : other_spelling) c = c == '\\' ? '/' : c;
  EXPECT_EQ(checked_unpack_parent(other_spelling), dir_.path());
}

// A missing folder and a file are refused on every platform (package_unpack_cases.cpp).
TEST_F(UnpackParentWin32Test, RefusesWhatOthersCouldRenameOrSwap) {
  const std::string fix = unpack_parent_advice();
  static const struct {
    const char* what;
    std::string parent;
    std::string message;
  } cases[] = {
      {"a link", fixture("linked_parent"),
       "cannot unpack into " + fixture("linked_parent") +
           ": it is a link or a junction, which could be pointed elsewhere during the run" + fix},
      {"a folder others may change", fixture("shared"),
       "cannot unpack into " + fixture("shared") + ": others may rename or remove what " +
           fixture("shared") + " holds" + fix},
      {"a private folder in one others may change", fixture("shared\\inner"),
       "cannot unpack into " + fixture("shared\\inner") + ": others may rename or remove what " +
           fixture("shared") + " holds" + fix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.parent), c.message);
  }
}

TEST(RemoveUnpackedWin32Test, FollowsNoLink) {
  remove_unpacked(UnpackedPackage{fixture("unpacked"), {}, {}, {}});
  EXPECT_FALSE(exists(fixture("unpacked\\file.bin")));
  EXPECT_FALSE(exists(fixture("unpacked\\sub")));
  EXPECT_EQ(read_file(fixture("outside\\keep.bin")), "keep");
}

}  // namespace
}  // namespace flash_migration::testing
