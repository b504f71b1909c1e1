/*
 * Builds small packages from program bytes, a tar archive and a trailer, writes them into a folder
 * of the test's own, and checks what unpack_package() makes of them on disk. Three outcomes are
 * told apart: an UnpackedPackage naming the new directory and its entries, an empty optional for a
 * file that carries no trailer, and a PackageError that must leave the unpack folder empty. The
 * signal tests run their unpacking in a child process, since the signal is meant to end it. The
 * child notes its directory in a file, and the parent checks there whether removal happened.
 */
#include "package_unpack.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace package_test {
namespace {

using flash_migration::PackageError;
using flash_migration::unpack_package;
using flash_migration::UnpackedPackage;
using Kind = TarEntry::Kind;

// Stands for the program's own bytes in front of the archive.
const std::string kProgram =
    "\x7f"
    "ELF not really a program, but bytes the archive must skip\n";

// Holds one temporary folder per test, with the package file and the folder "unpack" side by side
// in it. Files a test needs besides, such as the note of a death test's child, go next to them and
// not into "unpack", so that an empty listing of "unpack" still means nothing was left.
class UnpackTest : public ::testing::Test {
 protected:
  // The package lies in the temporary directory, beside the folder it unpacks into, so that an
  // entry climbing out of the unpack directory would show up in the listing.
  std::string write_package(const std::string& bytes) {
    // The path is the same on each call, so a test that loops over cases keeps a single package
    // file and the listing stays comparable from case to case.
    std::string path = dir_.at("package");
    write_file(path, bytes);
    return path;
  }
  std::string unpack_parent() const { return dir_.at("unpack"); }
  std::vector<std::string> everything() const { return list_tree(dir_.path()); }
  // For a death test's child: unpacks, and notes the directory in `dir_file` for the parent to
  // look at once the child is gone. Ends the child with status 3 when nothing was unpacked.
  UnpackedPackage unpack_noting_dir(const std::string& package, const std::string& dir_file) {
    // An empty optional must not be dereferenced below, and a gtest assertion in the child would
    // not reach the parent as such, so the exit status carries the failure.
    auto u = unpack_package(package, unpack_parent());
    if (!u) std::_Exit(3);
    // The temporary stream is closed at the end of this statement, so the path is in the file
    // before the caller raises a signal that ends the child without flushing anything.
    std::ofstream(dir_file) << u->dir;
    return *u;
  }

  // The unpacker does not create its parent folder; ReportsAParentItCannotUse shows that a missing
  // one is an error.
  void SetUp() override { dir_.make_dir("unpack"); }

  test_support::TempDir dir_;
};

// Uses lstat so that a link would be reported as itself and not as its target. The check is EXPECT
// because ASSERT needs a function returning void; if lstat fails the test is marked failed and the
// zeroed struct gives mode 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST_F(UnpackTest, WritesEveryFileIntoAFreshPrivateDirectory) {
  // Spans several reads of the package file, to catch a block that is dropped or repeated.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never lines up with blocks whose size is a
  // power of two. For 4096-byte blocks, byte 0 is 0 but byte 4096 is 58 (4096 * 7 % 251), so one
  // block standing in for its neighbour changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::vector<TarEntry> entries = {
      file("esptool", "#tool", 0755),         file("firmware.bin", big),
      file("./bootloader.bin", "boot", 0644), TarEntry{"tool/", Kind::kFolder, "", 0755, ""},
      file("tool/lib/deep.so", "deep", 0600), file("setuid", "s", 04755),
  };
  // The trailer's count is of archive entries, here 6, the folder "tool/" included. It has to
  // match the archive, or the package is refused as damaged.
  std::string package = write_package(make_package(kProgram, make_tar(entries), entries.size()));

  std::optional<UnpackedPackage> u = unpack_package(package, unpack_parent());
  ASSERT_TRUE(u.has_value());

  EXPECT_EQ(fs::path(u->dir).parent_path(), fs::path(unpack_parent()));
  EXPECT_TRUE(fs::path(u->dir).filename().string().starts_with("flash_migration-")) << u->dir;
  struct stat st {};
  ASSERT_EQ(::lstat(u->dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the set-ID and sticky bits as well as the permissions, so this
  // compares the whole mode and not just the last nine bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  EXPECT_EQ(read_file(u->dir + "/esptool"), "#tool");
  EXPECT_EQ(read_file(u->dir + "/firmware.bin"), big);
  EXPECT_EQ(read_file(u->dir + "/bootloader.bin"), "boot");
  EXPECT_EQ(read_file(u->dir + "/tool/lib/deep.so"), "deep");
  // The tool keeps its execute bit; nothing else gains one, and no set-user-ID bit survives.
  EXPECT_EQ(mode_of(u->dir + "/esptool") & 07777, 0700u);
  EXPECT_EQ(mode_of(u->dir + "/firmware.bin") & 07777, 0600u);
  EXPECT_EQ(mode_of(u->dir + "/tool") & 07777, 0700u);
  // The archive has no entry for "tool/lib"; the unpacker makes it on the way to deep.so, and such
  // a folder must be as private as a listed one.
  EXPECT_EQ(mode_of(u->dir + "/tool/lib") & 07777, 0700u);
  // Goes in as 04755 and comes out as 0700: the execute bit stays, while the set-user-ID bit and
  // the access of others are dropped.
  EXPECT_EQ(mode_of(u->dir + "/setuid") & 07777, 0700u);
  EXPECT_EQ(::access((u->dir + "/esptool").c_str(), X_OK), 0);

  // Seven names from six archive entries, because the implied folder "tool/lib" is listed too,
  // before the file in it. Names are normalised: "./bootloader.bin" loses its "./" and "tool/" its
  // slash.
  std::vector<std::string> expected_entries = {"esptool", "firmware.bin", "bootloader.bin",
                                               "tool",    "tool/lib",     "tool/lib/deep.so",
                                               "setuid"};
  EXPECT_EQ(u->entries, expected_entries);
  flash_migration::remove_unpacked(*u);
}

TEST_F(UnpackTest, EachUnpackGetsItsOwnDirectory) {
  std::vector<TarEntry> entries = {file("esptool", "#tool", 0755)};
  std::string package = write_package(make_package(kProgram, make_tar(entries), 1));
  auto first = unpack_package(package, unpack_parent());
  auto second = unpack_package(package, unpack_parent());
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->dir, second->dir);
  // Checked after the second unpack, so it also shows that the later run left the earlier
  // directory alone.
  EXPECT_TRUE(fs::exists(first->dir + "/esptool"));
  EXPECT_TRUE(fs::exists(second->dir + "/esptool"));
  flash_migration::remove_unpacked(*first);
  flash_migration::remove_unpacked(*second);
  EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
}

// No trailer means the file is not a package, which is an ordinary answer and not an error: the
// optional is empty and nothing is thrown. The archive without a trailer shows that the tar data
// alone is not enough.
TEST_F(UnpackTest, AFileWithoutTrailerIsLeftAlone) {
  std::string archive = make_tar({file("esptool", "#tool", 0755)});
  static const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a plain program", kProgram},
      {"an empty file", ""},
      {"program and archive but no trailer", kProgram + archive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(unpack_package(write_package(c.bytes), unpack_parent()).has_value());
    EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
  }
  // A package path that does not exist gives the same empty answer, unlike a missing unpack
  // parent, which throws.
  EXPECT_FALSE(unpack_package(dir_.at("missing"), unpack_parent()).has_value());
}

// One package that must be refused; `message` is compared with the start of the error text only,
// so a row may stop where the wording of the tar reader begins.
struct Refusal {
  const char* what;
  std::string package;
  std::string message;
};

std::vector<Refusal> refusals() {
  const std::string tool_archive = make_tar({file("esptool", "#tool", 0755)});
  const std::string two_files =
      make_tar({file("esptool", "#tool", 0755), file("firmware.bin", std::string(4000, 'f'))});
  // The tool's header and its data block: where the second entry's header starts.
  constexpr std::size_t kFirstEntry = 512 + 512;
  // Tar puts the name at the very start of a header, so these 12 characters prove that offset 1024
  // is a header. If the layout differed, the cuts below would test something else, so the
  // exception fails the test instead.
  if (two_files.compare(kFirstEntry, 12, "firmware.bin") != 0) {
    throw std::logic_error("the second entry does not start where the cuts assume");
  }
  // Gives the trailer the true entry count, so that a refusal comes from the entry itself and not
  // from a mismatch of counts.
  auto entries = [](std::vector<TarEntry> e) {
    std::size_t n = e.size();
    return make_package(kProgram, make_tar(e), n);
  };
  auto link = [](Kind kind, std::string name, std::string target) {
    return TarEntry{std::move(name), kind, "", 0777, std::move(target)};
  };
  // The cuts follow from the offset 1024: 1024 + 512 + 1000 keeps the second header and 1000 of
  // its 4000 data bytes, while a cut at 1024 leaves one whole entry where the trailer says 2.
  // Several rows put a good entry before the bad one, so the refusal comes after something was
  // accepted and has to be cleaned up.
  return {
      {"an absolute name", entries({file("/tmp/escaped", "x")}),
       "refused package entry \"/tmp/escaped\": absolute path"},
      {"a name that climbs out", entries({file("esptool", "t"), file("../escaped", "x")}),
       "refused package entry \"../escaped\": it climbs out of the unpack directory"},
      {"a deeper name that climbs out", entries({file("sub/../../escaped", "x")}),
       "refused package entry \"sub/../../escaped\": it climbs out of the unpack directory"},
      {"a symbolic link", entries({link(Kind::kSymlink, "esptool", "/bin/true")}),
       "refused package entry \"esptool\": links are not unpacked"},
      {"a link to climb through",
       entries({link(Kind::kSymlink, "sub", ".."), file("sub/escaped", "x")}),
       "refused package entry \"sub\": links are not unpacked"},
      {"a hard link",
       entries({file("esptool", "t", 0755), link(Kind::kHardlink, "hard", "esptool")}),
       "refused package entry \"hard\": links are not unpacked"},
      {"a device", entries({TarEntry{"null", Kind::kCharDevice, "", 0666, ""}}),
       "refused package entry \"null\": devices are not unpacked"},
      {"a named pipe", entries({TarEntry{"pipe", Kind::kFifo, "", 0644, ""}}),
       "refused package entry \"pipe\": only files and folders are unpacked"},
      {"the same file twice", entries({file("esptool", "one", 0755), file("esptool", "two", 0755)}),
       "refused package entry \"esptool\": it appears twice"},
      {"a file where a folder must go", entries({file("lib", "x"), file("lib/x.so", "y")}),
       "refused package entry \"lib/x.so\": its path runs through something that is not a folder"},
      {"a file named for the directory itself", entries({file(".", "x")}),
       "refused package entry \".\": a file cannot stand for the unpack directory"},
      {"an archive cut inside a file",
       make_package(kProgram, two_files.substr(0, kFirstEntry + 512 + 1000), 2),
       "damaged package: Truncated tar archive"},
      {"an archive cut between two files",
       make_package(kProgram, two_files.substr(0, kFirstEntry), 2),
       "damaged package: its archive holds fewer entries than its trailer says"},
      {"more entries than the trailer says", make_package(kProgram, two_files, 1),
       "damaged package: its archive holds more entries than its trailer says"},
      {"a trailer that points past the file",
       make_package(kProgram, tool_archive, {1u << 30, tool_archive.size(), 1}),
       "damaged package: its trailer points past the end of the file"},
      {"bytes that are no archive", make_package(kProgram, std::string(2048, 'z'), 1),
       "damaged package: "},
  };
}

TEST_F(UnpackTest, RefusesAndLeavesNothingBehind) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    std::string package = write_package(c.package);
    try {
      unpack_package(package, unpack_parent());
      // Reached only if nothing was thrown. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "unpacked";
    } catch (const PackageError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
    }
    // Nothing but the package and the empty folder it was to unpack into.
    EXPECT_EQ(everything(), (std::vector<std::string>{"package", "unpack/"}));
  }
}

TEST_F(UnpackTest, ReportsAParentItCannotUse) {
  std::string package = write_package(make_package(kProgram, make_tar({file("esptool", "t")}), 1));
  try {
    unpack_package(package, dir_.at("no such folder"));
    ADD_FAILURE() << "unpacked";
  } catch (const PackageError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot make the unpack directory under " +
                                         dir_.at("no such folder") + ": No such file or directory");
  }
}

TEST_F(UnpackTest, RemovalTakesEverythingAndFollowsNoLink) {
  std::string outside = dir_.write_file("outside/keep.txt", "keep");
  std::string package =
      write_package(make_package(kProgram, make_tar({file("a/b/c.bin", "c")}), 1));
  auto u = unpack_package(package, unpack_parent());
  ASSERT_TRUE(u.has_value());
  // What the tool may leave there itself, including a link out of the directory.
  fs::create_directory_symlink(dir_.at("outside"), u->dir + "/a/link");
  // This file is not among the unpacked entries, so removal has to take what it finds in the
  // directory and cannot go by that list.
  std::ofstream(u->dir + "/a/b/tool-output.txt") << "log";
  flash_migration::remove_unpacked(*u);
  EXPECT_FALSE(fs::exists(u->dir));
  // Would fail if removal had gone through "a/link" and emptied the folder it points to.
  EXPECT_EQ(read_file(outside), "keep");
}

// The unpack directory goes when a termination signal ends the process, and the process still
// ends by that signal.
TEST_F(UnpackTest, ATerminationSignalRemovesTheDirectory) {
  // In the child the order is unpack, arm, raise. Status 4 is reached only if the signal did not
  // end the process, and then the KilledBySignal check fails.
  std::string package = write_package(
      make_package(kProgram, make_tar({file("esptool", "t", 0755), file("sub/x.bin", "x")}), 2));
  std::string dir_file = dir_.at("dir.txt");
  EXPECT_EXIT(
      {
        const UnpackedPackage u = unpack_noting_dir(package, dir_file);
        flash_migration::arm_removal_on_signal(u);
        ::raise(SIGTERM);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  std::string unpacked = read_file(dir_file);
  // Without this an empty path would make the next check pass for nothing, since no file has an
  // empty name.
  ASSERT_FALSE(unpacked.empty());
  EXPECT_FALSE(fs::exists(unpacked)) << unpacked;
  EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
}

// A signal that came while the package unpacked is held until the removal is armed.
TEST_F(UnpackTest, ASignalHeldWhileUnpackingRemovesTheDirectoryOnRelease) {
  // The signal is raised before unpacking starts, yet the child must get as far as noting its
  // directory. Arming has to come before the release: released first, the pending SIGTERM would
  // end the child with the directory still there.
  std::string package = write_package(make_package(kProgram, make_tar({file("esptool", "t")}), 1));
  std::string dir_file = dir_.at("dir.txt");
  EXPECT_EXIT(
      {
        flash_migration::hold_termination_signals();
        ::raise(SIGTERM);
        const UnpackedPackage u = unpack_noting_dir(package, dir_file);
        flash_migration::arm_removal_on_signal(u);
        flash_migration::release_termination_signals();
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  std::string unpacked = read_file(dir_file);
  ASSERT_FALSE(unpacked.empty());
  EXPECT_FALSE(fs::exists(unpacked));
}

TEST_F(UnpackTest, ASignalTheProgramIgnoresStaysIgnored) {
  // SIGHUP is set to ignored before arming, because arming must respect the setting it finds. The
  // child then survives the raise and reports by status: 0 if the directory is still there, 5 if
  // it was removed, 3 if nothing was unpacked.
  std::string package = write_package(make_package(kProgram, make_tar({file("esptool", "t")}), 1));
  std::string dir_file = dir_.at("dir.txt");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        const UnpackedPackage u = unpack_noting_dir(package, dir_file);
        flash_migration::arm_removal_on_signal(u);
        ::raise(SIGHUP);
        std::_Exit(fs::exists(u.dir) ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  // The child ended with its directory in place, so the parent removes it, knowing only the path;
  // the entry list is left empty.
  flash_migration::remove_unpacked(UnpackedPackage{read_file(dir_file), {}});
}

TEST_F(UnpackTest, DisarmingLeavesTheSignalAlone) {
  // After disarming, SIGINT must end the child as it would have without arming, and the directory
  // must stay. That is the reverse of the armed case, so a disarm that did nothing would show up
  // in the parent's check.
  std::string package = write_package(make_package(kProgram, make_tar({file("esptool", "t")}), 1));
  std::string dir_file = dir_.at("dir.txt");
  EXPECT_EXIT(
      {
        const UnpackedPackage u = unpack_noting_dir(package, dir_file);
        flash_migration::arm_removal_on_signal(u);
        flash_migration::disarm_removal_on_signal();
        ::raise(SIGINT);
        std::_Exit(4);
      },
      ::testing::KilledBySignal(SIGINT), "");
  std::string unpacked = read_file(dir_file);
  // Looks for the file and not just the directory, so a removal that had begun and emptied it
  // would be noticed.
  EXPECT_TRUE(fs::exists(unpacked + "/esptool"));
  flash_migration::remove_unpacked(UnpackedPackage{unpacked, {}});
}

}  // namespace
}  // namespace package_test
