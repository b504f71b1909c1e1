// The unpacker on POSIX, beside the cases every platform shares (package_unpack_cases.h): what
// only POSIX has (permission bits, the execute bit that makes a program, symbolic links, another
// user's folder, a file system mounted noexec, the advice to set TMPDIR).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package_unpack_cases.h"
#include "scoped_variable.h"
#include "temp_dir.h"
#include "test_package.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {

const std::string_view kLauncherBytes =
    "\x7f"
    "ELF not really a program, but bytes the archive must skip\n";
// mkdtemp's six characters.
const std::size_t kRandomNameLength = 6;

std::string no_such_file_text() { return std::strerror(ENOENT); }
std::string no_such_path_text() { return std::strerror(ENOENT); }

namespace {
const std::string kFix = "; set TMPDIR to a folder of your own, for example TMPDIR=$HOME/.cache";
}  // namespace

std::string unpack_parent_advice() { return kFix; }

// On POSIX the execute bit makes a program, whatever its name (the rows of both platforms show
// that an executable at the top, deeper down or beside another is none).
std::vector<ProgramCase> platform_program_cases() {
  return {
      {"one program without .exe",
       {{"esptool", 0755},
        {".flash_migration/flash_migration", 0755},
        {".flash_migration/qt.conf", 0644},
        {".flash_migration/lib/libx.so.1", 0755}},
       ".flash_migration/flash_migration"},
      {"a name ending in .exe without the execute bit", {{".flash_migration/a.exe", 0644}}, ""},
  };
}

// Owned by this user, with no bit for anyone else; only what the archive gave an execute bit keeps
// one, and no set-user-ID bit survives.
void expect_private(const std::string& path, Made made) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_uid, ::geteuid()) << path;
  switch (made) {
    case Made::kFolder:
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
      break;
    case Made::kProgram:
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
      EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
      break;
    case Made::kFile:
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
      break;
  }
}

namespace {

class UnpackPosixTest : public UnpackTest {};

TEST_F(UnpackPosixTest, RemovalTakesEverythingAndFollowsNoLink) {
  std::string outside = dir_.write_file("outside/keep.txt", "keep");
  std::string package =
      write_package(make_package(kLauncherBytes, make_tar({file("a/b/c.bin", "c")}), 1));
  auto u = unpack_package(package, unpack_parent());
  ASSERT_TRUE(u.has_value());
  // What the tool may leave there itself, including a link out of the directory.
  fs::create_directory_symlink(dir_.at("outside"), u->dir + "/a/link");
  std::ofstream(u->dir + "/a/b/tool-output.txt") << "log";
  flash_migration::remove_unpacked(*u);
  EXPECT_FALSE(fs::exists(u->dir));
  EXPECT_EQ(read_file(outside), "keep");
}

// The unpack directory's folder (UnpackParentTest), in folders of the modes a test gives.
class UnpackParentPosixTest : public UnpackParentTest {
 protected:
  std::string folder(const std::string& name, int mode) {
    const std::string path = dir_.make_dir(name);
    fs::permissions(path, static_cast<fs::perms>(mode));
    return path;
  }
};

TEST_F(UnpackParentPosixTest, AcceptsAPrivateFolderAndASharedOneWithTheStickyBit) {
  for (int mode : {0700, 0755, 01777, 01770}) {
    SCOPED_TRACE(mode);
    const std::string path = folder("ok" + std::to_string(mode), mode);
    EXPECT_EQ(flash_migration::checked_unpack_parent(path), path);
  }
  // Given by another way to the same folder, the canonical path comes back.
  const std::string path = folder("ok", 0700);
  EXPECT_EQ(flash_migration::checked_unpack_parent(path + "/../ok/."), path);
}

// A missing folder and a file are refused on every platform (package_unpack_cases.cpp).
TEST_F(UnpackParentPosixTest, RefusesWhatOthersCouldRenameOrSwap) {
  const std::string open = folder("open", 0777);
  const std::string group = folder("group", 0770);
  const std::string inside = folder("open/mine", 0700);
  const std::string link = dir_.at("link");
  fs::create_directory_symlink(folder("target", 0700), link);
  static const struct {
    std::string parent;
    std::string message;
  } cases[] = {
      {open, "cannot unpack into " + open + ": others may write to " + open +
                 " and it has no sticky bit" + kFix},
      {group, "cannot unpack into " + group + ": others may write to " + group +
                  " and it has no sticky bit" + kFix},
      {inside, "cannot unpack into " + inside + ": others may write to " + open +
                   " and it has no sticky bit" + kFix},
      {link, "cannot unpack into " + link +
                 ": it is a symbolic link, which could be pointed elsewhere during the run" + kFix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    EXPECT_EQ(refusal(c.parent), c.message);
  }
}

// A missing cache folder is not offered as the folder to use instead.
TEST_F(UnpackParentPosixTest, OffersAnotherFolderThanTheOneRefused) {
  const ScopedVariable home("HOME", dir_.path());
  const std::string cache = dir_.at(".cache");
  const std::string elsewhere = dir_.at("elsewhere");
  EXPECT_EQ(refusal(cache), "cannot unpack into " + cache +
                                ": No such file or directory; set TMPDIR to a folder of your own, "
                                "for example TMPDIR=$HOME");
  EXPECT_EQ(refusal(cache + "/"), "cannot unpack into " + cache +
                                      "/: No such file or directory; set TMPDIR to a folder of "
                                      "your own, for example TMPDIR=$HOME");
  EXPECT_EQ(refusal(elsewhere),
            "cannot unpack into " + elsewhere + ": No such file or directory" + kFix);
}

TEST_F(UnpackParentPosixTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give a folder away";
  const std::string theirs = folder("theirs", 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal(theirs),
            "cannot unpack into " + theirs + ": " + theirs + " belongs to another user" + kFix);
}

// A temporary folder mounted noexec, a common hardening, cannot start the unpacked programs.
TEST_F(UnpackParentPosixTest, SaysPlainlyWhenTheFileSystemForbidsStartingPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system needs the administrator";
  const std::string mount_point = folder("noexec", 0700);
  EXPECT_EXIT(
      {
        // A mount namespace of the child's own, so that the mount goes with it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOEXEC, "mode=0700") != 0) {
          std::fprintf(stderr, "cannot mount: %s\n", std::strerror(errno));
          std::_Exit(3);
        }
        std::fprintf(stderr, "%s\n", refusal(mount_point).c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "cannot unpack into .*/noexec: its file system is mounted noexec, so the package's programs "
      "could not start from there; set TMPDIR to a folder on another file system, for example "
      "TMPDIR=\\$HOME/.cache");
}

}  // namespace
}  // namespace flash_migration::testing
