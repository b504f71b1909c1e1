// The Windows unpacker: where it unpacks, who may touch what it made, what it refuses, and that
// a refusal or the removal leaves nothing behind and touches nothing outside its directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "tar_pieces.h"
#include "temp_dir.h"
#include "unpack.h"
#include "utf8_path.h"
#include "win32_security.h"
#include "win32_text.h"
#include "windows_test_support.h"

namespace flash_migration::testing {
namespace {

constexpr std::string_view kProgram = "MZ launcher bytes";

// Who may touch the file or folder at `path`, as the unpacker's own check reads it.
AccessFacts access_of(const std::string& path) {
  const Handle h(CreateFileW(extended_path(path).c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_TRUE(h.valid()) << path;
  return access_facts(h.get());
}

class UnpackWin32Test : public ::testing::Test {
 protected:
  // The package file lies in a folder of its own; `parent` receives the unpack directories.
  std::string write_package(const std::string& archive, std::uint64_t entries) {
    const std::string path = files_.at("flash_migration.exe");
    write_file(path, make_package(kProgram, archive, entries));
    return path;
  }

  TempDir files_{"fm-files"};
  TempDir parent_{"fm-parent"};
};

TEST_F(UnpackWin32Test, WritesEveryFileIntoAFreshPrivateDirectory) {
  // A non-ASCII name, one outside the ANSI code page (the Greek omega), and a long one.
  const std::string long_name = std::string(120, 'l') + "/deep name.bin";
  const std::string archive = ustar_file("esptool.exe", "MZ tool") +
                              ustar_folder(".flash_migration/") +
                              ustar_file(".flash_migration/flash_migration.exe", "MZ program") +
                              ustar_file("f\xC3\xBCr \xCE\xA9.bin", "umlaut and omega") +
                              ustar_file(long_name, std::string(1500, 'd')) + end_of_archive();
  const std::string package = write_package(archive, 5);

  const std::optional<UnpackedPackage> unpacked = unpack_package(package, parent_.path());
  ASSERT_TRUE(unpacked.has_value());
  const std::string dir = unpacked->dir;
  EXPECT_EQ(dir.rfind(parent_.path() + "\\flash_migration-", 0), 0u) << dir;
  EXPECT_EQ(dir.size(), parent_.path().size() + std::string("\\flash_migration-").size() + 12);
  EXPECT_EQ(unpacked->program, ".flash_migration\\flash_migration.exe");
  EXPECT_EQ(
      unpacked->entries,
      (std::vector<std::string>{"esptool.exe", ".flash_migration",
                                ".flash_migration\\flash_migration.exe", "f\xC3\xBCr \xCE\xA9.bin",
                                std::string(120, 'l'), std::string(120, 'l') + "\\deep name.bin"}));
  EXPECT_EQ(read_file(dir + "\\esptool.exe"), "MZ tool");
  EXPECT_EQ(read_file(dir + "\\f\xC3\xBCr \xCE\xA9.bin"), "umlaut and omega");
  EXPECT_EQ(read_file(dir + "\\" + std::string(120, 'l') + "\\deep name.bin"),
            std::string(1500, 'd'));
  // Nothing else appeared beside the directory.
  EXPECT_EQ(list_tree(parent_.path()).front(), dir.substr(parent_.path().size() + 1) + "\\");

  for (const std::string& entry :
       {std::string(), std::string("\\esptool.exe"), std::string("\\.flash_migration"),
        std::string("\\") + std::string(120, 'l') + "\\deep name.bin"}) {
    SCOPED_TRACE(dir + entry);
    const AccessFacts access = access_of(dir + entry);
    EXPECT_TRUE(access.owned_by_user_or_system);
    EXPECT_FALSE(access.others_have_access);
  }
  remove_unpacked(*unpacked);
  EXPECT_EQ(list_tree(parent_.path()), std::vector<std::string>{});
}

TEST_F(UnpackWin32Test, EachUnpackGetsItsOwnDirectory) {
  const std::string package = write_package(ustar_file("esptool.exe", "t") + end_of_archive(), 1);
  const std::optional<UnpackedPackage> first = unpack_package(package, parent_.path());
  const std::optional<UnpackedPackage> second = unpack_package(package, parent_.path());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->dir, second->dir);
  remove_unpacked(*first);
  remove_unpacked(*second);
}

TEST_F(UnpackWin32Test, AFileWithoutTrailerIsLeftAlone) {
  const std::string path = files_.at("plain.exe");
  write_file(path, "MZ just a program");
  EXPECT_FALSE(unpack_package(path, parent_.path()).has_value());
  EXPECT_EQ(list_tree(parent_.path()), std::vector<std::string>{});
}

TEST_F(UnpackWin32Test, TheProgramIsTheOneExeInTheRuntimeFolder) {
  static const struct {
    const char* what;
    std::vector<std::string> names;
    std::string program;
  } cases[] = {
      {"one program",
       {".flash_migration/a.exe", ".flash_migration/notes.txt"},
       ".flash_migration\\a.exe"},
      {"the extension in capitals", {".flash_migration/A.EXE"}, ".flash_migration\\A.EXE"},
      {"two programs", {".flash_migration/a.exe", ".flash_migration/b.exe"}, ""},
      {"a program deeper down", {".flash_migration/lib/a.exe"}, ""},
      {"a program at the top", {"esptool.exe"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive;
    for (const std::string& name : c.names) archive += ustar_file(name, "MZ", 0755);
    const std::string package = write_package(archive + end_of_archive(), c.names.size());
    const std::optional<UnpackedPackage> unpacked = unpack_package(package, parent_.path());
    ASSERT_TRUE(unpacked.has_value());
    EXPECT_EQ(unpacked->program, c.program);
    remove_unpacked(*unpacked);
  }
}

TEST_F(UnpackWin32Test, RefusesAndLeavesNothingBehind) {
  const std::string tool = ustar_file("esptool.exe", "MZ tool");
  static const struct {
    const char* what;
    std::string archive;
    std::uint64_t entries;
    std::string message;
  } cases[] = {
      {"a backslash that climbs out", tool + ustar_file("a\\..\\..\\evil.exe", "x"), 2,
       "refused package entry \"a\\..\\..\\evil.exe\": its name holds a backslash, which Windows "
       "takes for a folder separator"},
      {"another file's data stream", tool + ustar_file("esptool.exe:payload", "x"), 2,
       "refused package entry \"esptool.exe:payload\": its name holds a colon, which Windows "
       "takes for a drive or a data stream"},
      {"a device", tool + ustar_file("nul.bin", "x"), 2,
       "refused package entry \"nul.bin\": its name is that of a Windows device"},
      {"a device as a folder", tool + ustar_file("COM3/x.bin", "x"), 2,
       "refused package entry \"COM3/x.bin\": its name is that of a Windows device"},
      {"a name Windows would shorten", tool + ustar_file("firmware.bin.", "x"), 2,
       "refused package entry \"firmware.bin.\": its name ends in a dot or a space, which "
       "Windows drops"},
      {"the same name in other letters", tool + ustar_file("ESPTOOL.EXE", "x"), 2,
       "refused package entry \"ESPTOOL.EXE\": it appears twice"},
      {"a path through a file", tool + ustar_file("esptool.exe/inner.bin", "x"), 2,
       "refused package entry \"esptool.exe/inner.bin\": its path runs through something that "
       "is not a folder"},
      {"a name that climbs out", tool + ustar_file("../evil.exe", "x"), 2,
       "refused package entry \"../evil.exe\": it climbs out of the unpack directory"},
      {"more entries than the trailer says", tool + ustar_file("b.bin", "b"), 1,
       "damaged package: its archive holds more entries than its trailer says"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string package = write_package(c.archive + end_of_archive(), c.entries);
    const std::vector<std::string> files_before = list_tree(files_.path());
    try {
      unpack_package(package, parent_.path());
      ADD_FAILURE() << "unpacked without a refusal";
    } catch (const PackageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(list_tree(parent_.path()), std::vector<std::string>{});
    EXPECT_EQ(list_tree(files_.path()), files_before);
  }
}

TEST_F(UnpackWin32Test, CancellingStopsAndLeavesNothingBehind) {
  const std::string package = write_package(ustar_file("esptool.exe", std::string(3 << 20, 't')) +
                                                ustar_file("firmware.bin", "f") + end_of_archive(),
                                            2);
  int asked = 0;
  EXPECT_THROW(unpack_package(package, parent_.path(), [&] { return ++asked > 2; }),
               UnpackCancelled);
  EXPECT_GT(asked, 2);
  EXPECT_EQ(list_tree(parent_.path()), std::vector<std::string>{});
}

TEST(UnpackParentWin32Test, AcceptsTheUsersOwnTemporaryFolder) {
  const TempDir mine;
  EXPECT_EQ(checked_unpack_parent(mine.path()), mine.path());
  // Given with a trailing separator and forward slashes, it is the same folder.
  std::string other_spelling = mine.path() + "\\";
  for (char& c : other_spelling) c = c == '\\' ? '/' : c;
  EXPECT_EQ(checked_unpack_parent(other_spelling), mine.path());
}

TEST(UnpackParentWin32Test, RefusesWhatOthersCouldRenameOrSwap) {
  const TempDir mine;
  write_file(mine.at("a file"), "x");
  const std::string fix = "; set TMP to a folder of your own, for example TMP=%LOCALAPPDATA%\\Temp";
  static const struct {
    const char* what;
    std::string parent;
    std::string message;
  } cases[] = {
      {"a missing folder", mine.at("missing"),
       "cannot unpack into " + mine.at("missing") + ": " + win32_error_text(ERROR_FILE_NOT_FOUND) +
           fix},
      {"a file", mine.at("a file"),
       "cannot unpack into " + mine.at("a file") + ": it is not a folder" + fix},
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
    try {
      checked_unpack_parent(c.parent);
      ADD_FAILURE() << "accepted";
    } catch (const PackageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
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
