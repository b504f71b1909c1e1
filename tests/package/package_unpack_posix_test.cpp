#include "unpack.h"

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
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

using flash_migration::PackageError;
using flash_migration::PayloadCodec;
using flash_migration::unpack_package;
using flash_migration::UnpackedPackage;
using Kind = TarEntry::Kind;

// Stands for the program's own bytes in front of the archive.
const std::string kProgram =
    "\x7f"
    "ELF not really a program, but bytes the archive must skip\n";

class UnpackTest : public ::testing::Test {
 protected:
  // The package lies in the temporary directory, beside the folder it unpacks into, so that an
  // entry climbing out of the unpack directory would show up in the listing.
  std::string write_package(const std::string& bytes) {
    std::string path = dir_.at("package");
    write_file_with_mode(path, bytes);
    return path;
  }
  std::string unpack_parent() const { return dir_.at("unpack"); }
  std::vector<std::string> everything() const { return list_tree(dir_.path()); }
  void SetUp() override { dir_.make_dir("unpack"); }
  // Unpacks the package of WritesEveryFileIntoAFreshPrivateDirectory and checks every file.
  void unpacks_every_file(const std::string& package, const std::string& big);

  TempDir dir_;
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST_F(UnpackTest, WritesEveryFileIntoAFreshPrivateDirectory) {
  // Spans several reads of the package file, to catch a block that is dropped or repeated.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  std::vector<TarEntry> entries = {
      file("esptool", "#tool", 0755),         file("firmware.bin", big),
      file("./bootloader.bin", "boot", 0644), TarEntry{"tool/", Kind::kFolder, "", 0755, ""},
      file("tool/lib/deep.so", "deep", 0600), file("setuid", "s", 04755),
  };
  // The same files whether the payload is stored plainly, compressed in one frame, or, as the
  // build stores it, in several frames, here cut inside the big file and inside a header.
  const std::string tar = make_tar(entries);
  static const struct {
    const char* what;
    PayloadCodec codec;
    std::vector<std::size_t> cuts;
  } cases[] = {
      {"plain", PayloadCodec::kTar, {}},
      {"one frame", PayloadCodec::kZstd, {}},
      {"frames", PayloadCodec::kZstd, {1'000'000, 2'500'000, 3 * 1024 * 1024 + 2048 + 100}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PayloadCodec codec = c.codec;
    std::string payload = codec == PayloadCodec::kTar ? tar : "";
    std::size_t from = 0;
    if (codec == PayloadCodec::kZstd) {
      for (std::size_t cut : c.cuts) {
        payload += zstd_compress(tar.substr(from, cut - from));
        from = cut;
      }
      payload += zstd_compress(tar.substr(from));
    }
    // No frame holds more than the whole archive.
    const std::uint64_t frame_length = codec == PayloadCodec::kTar ? 0 : tar.size();
    std::string package = write_package(make_package(
        kProgram, payload,
        {kProgram.size(), payload.size(), entries.size(), 0, 0, tar.size(), frame_length, codec}));
    unpacks_every_file(package, big);
  }
}

void UnpackTest::unpacks_every_file(const std::string& package, const std::string& big) {
  std::optional<UnpackedPackage> u = unpack_package(package, unpack_parent());
  ASSERT_TRUE(u.has_value());

  EXPECT_EQ(fs::path(u->dir).parent_path(), fs::path(unpack_parent()));
  EXPECT_TRUE(fs::path(u->dir).filename().string().starts_with("flash_migration-")) << u->dir;
  struct stat st {};
  ASSERT_EQ(::lstat(u->dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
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
  EXPECT_EQ(mode_of(u->dir + "/tool/lib") & 07777, 0700u);
  EXPECT_EQ(mode_of(u->dir + "/setuid") & 07777, 0700u);
  EXPECT_EQ(::access((u->dir + "/esptool").c_str(), X_OK), 0);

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
  EXPECT_TRUE(fs::exists(first->dir + "/esptool"));
  EXPECT_TRUE(fs::exists(second->dir + "/esptool"));
  flash_migration::remove_unpacked(*first);
  flash_migration::remove_unpacked(*second);
  EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
}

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
  try {
    unpack_package(dir_.at("missing"), unpack_parent());
    ADD_FAILURE() << "a missing file was taken for a package";
  } catch (const PackageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read the package file " + dir_.at("missing") + ": No such file or directory");
  }
}

struct Refusal {
  const char* what;
  std::string package;
  std::string message;
};

// A package with a zstd payload that holds `tar_length` bytes of archive, in frames no longer than
// that, sealed with its true digest.
std::string zstd_package(const std::string& payload, std::uint64_t entries,
                         std::uint64_t tar_length) {
  return make_package(kProgram, payload,
                      {kProgram.size(), payload.size(), entries, 0, 0, tar_length, tar_length,
                       PayloadCodec::kZstd});
}

std::vector<Refusal> refusals() {
  const std::string tool_archive = make_tar({file("esptool", "#tool", 0755)});
  const std::string two_files =
      make_tar({file("esptool", "#tool", 0755), file("firmware.bin", std::string(4000, 'f'))});
  // The tool's header and its data block: where the second entry's header starts.
  constexpr std::size_t kFirstEntry = 512 + 512;
  if (two_files.compare(kFirstEntry, 12, "firmware.bin") != 0) {
    throw std::logic_error("the second entry does not start where the cuts assume");
  }
  auto entries = [](std::vector<TarEntry> e) {
    std::size_t n = e.size();
    return make_package(kProgram, make_tar(e), n);
  };
  auto link = [](Kind kind, std::string name, std::string target) {
    return TarEntry{std::move(name), kind, "", 0777, std::move(target)};
  };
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
      {"a sparse file", entries({file("esptool", "t"), TarEntry{.name = "holes", .sparse = true}}),
       "refused package entry \"GNUSparseFile.0/holes\": the extended header record "
       "\"GNU.sparse.major\" is not unpacked"},
      {"a vendor's extended header record",
       entries({file("esptool", "t"), TarEntry{.name = "x.bin", .xattrs = {{"user.a", "b"}}}}),
       "refused package entry \"x.bin\": the extended header record "
       "\"LIBARCHIVE.xattr.user.a\" is not unpacked"},
      {"the same file twice", entries({file("esptool", "one", 0755), file("esptool", "two", 0755)}),
       "refused package entry \"esptool\": it appears twice"},
      {"a file where a folder must go", entries({file("lib", "x"), file("lib/x.so", "y")}),
       "refused package entry \"lib/x.so\": its path runs through something that is not a folder"},
      {"a file named for the directory itself", entries({file(".", "x")}),
       "refused package entry \".\": a file cannot stand for the unpack directory"},
      {"an archive cut inside a file",
       make_package(kProgram, two_files.substr(0, kFirstEntry + 512 + 1000), 2),
       "damaged package: the archive ends inside \"firmware.bin\""},
      {"an archive cut between two files",
       make_package(kProgram, two_files.substr(0, kFirstEntry), 2),
       "damaged package: the archive ends without its end marker"},
      {"fewer entries than the trailer says", make_package(kProgram, two_files, 3),
       "damaged package: its archive holds fewer entries than its trailer says"},
      {"more entries than the trailer says", make_package(kProgram, two_files, 1),
       "damaged package: its archive holds more entries than its trailer says"},
      {"a trailer that points past the file",
       make_package(kProgram, tool_archive, {1u << 30, tool_archive.size(), 1}),
       "damaged package: its trailer points past the end of the file"},
      {"bytes that are no archive", make_package(kProgram, std::string(2048, 'z'), 1),
       "damaged package: "},
      {"bytes changed after the digest was taken",
       [&] {
         std::string bytes = make_package(kProgram, tool_archive, 1);
         bytes[kProgram.size() + 600] ^= 0x20;
         return bytes;
       }(),
       "damaged package: it does not match the digest it carries"},
      {"a compressed payload that is no zstd frame", zstd_package(std::string(2048, 'z'), 1, 2048),
       "damaged package: its compressed archive cannot be read: it is not a zstd frame"},
      {"a compressed payload with bytes after its frame",
       zstd_package(zstd_compress(tool_archive) + "not a frame", 1, tool_archive.size()),
       "damaged package: its compressed archive cannot be read: it is not a zstd frame"},
      {"a compressed payload whose last frame is cut",
       zstd_package(zstd_compress(tool_archive.substr(0, 512)) +
                        zstd_compress(tool_archive.substr(512)).substr(0, 20),
                    1, tool_archive.size()),
       "damaged package: its compressed archive cannot be read: a frame is cut short"},
      {"a compressed payload whose frame is damaged",
       [&] {
         std::string payload = zstd_compress(two_files);
         payload[payload.size() / 2] ^= 0x55;
         return zstd_package(payload, 2, two_files.size());
       }(),
       "damaged package: "},
  };
}

TEST_F(UnpackTest, RefusesAndLeavesNothingBehind) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.what);
    std::string package = write_package(c.package);
    try {
      unpack_package(package, unpack_parent());
      ADD_FAILURE() << "unpacked";
    } catch (const PackageError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
      EXPECT_EQ(e.cause, flash_migration::RefusalCause::kDamaged);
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
    EXPECT_EQ(e.cause, flash_migration::RefusalCause::kThisSystem);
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
  std::ofstream(u->dir + "/a/b/tool-output.txt") << "log";
  flash_migration::remove_unpacked(*u);
  EXPECT_FALSE(fs::exists(u->dir));
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(UnpackTest, NamesTheOneProgramInTheRuntimeFolder) {
  const std::string exe =
      "\x7f"
      "ELF";
  static const struct {
    const char* what;
    std::vector<TarEntry> entries;
    std::string program;
  } cases[] = {
      {"one program",
       {file("esptool", exe, 0755), file(".flash_migration/flash_migration", exe, 0755),
        file(".flash_migration/qt.conf", "[Paths]"),
        file(".flash_migration/lib/libx.so.1", exe, 0755)},
       ".flash_migration/flash_migration"},
      {"none", {file("esptool", exe, 0755), file(".flash_migration/qt.conf", "[Paths]")}, ""},
      {"two", {file(".flash_migration/a", exe, 0755), file(".flash_migration/b", exe, 0755)}, ""},
      {"only deeper down", {file(".flash_migration/bin/a", exe, 0755)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string package =
        write_package(make_package(kProgram, make_tar(c.entries), c.entries.size()));
    std::optional<UnpackedPackage> u = unpack_package(package, unpack_parent());
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->program, c.program);
    flash_migration::remove_unpacked(*u);
  }
}

TEST_F(UnpackTest, CancellingStopsAndLeavesNothingBehind) {
  // Big enough to be written in several pieces, so the cancel can come in the middle of a file.
  std::vector<TarEntry> entries = {file("esptool", "#tool", 0755),
                                   file("firmware.bin", std::string(5 * 1024 * 1024, 'f')),
                                   file("sub/late.bin", "late")};
  std::string package = write_package(make_package(kProgram, make_tar(entries), entries.size()));
  for (int asked_before_cancel : {0, 1, 3}) {
    SCOPED_TRACE(asked_before_cancel);
    int asked = 0;
    EXPECT_THROW(
        unpack_package(package, unpack_parent(), [&] { return asked++ >= asked_before_cancel; }),
        flash_migration::UnpackCancelled);
    EXPECT_GT(asked, asked_before_cancel);
    EXPECT_EQ(list_tree(unpack_parent()), std::vector<std::string>{});
  }
}

// The folder that receives the unpack directory: one that another user could rename, or replace
// a folder above, would let that user swap the tool the run then starts.
class UnpackParentTest : public ::testing::Test {
 protected:
  std::string folder(const std::string& name, int mode) {
    const std::string path = dir_.make_dir(name);
    fs::permissions(path, static_cast<fs::perms>(mode));
    return path;
  }
  std::string refusal(const std::string& parent) {
    try {
      flash_migration::checked_unpack_parent(parent);
    } catch (const PackageError& e) {
      // Nothing is wrong with the package: this system's folder is what must change.
      EXPECT_EQ(e.cause, flash_migration::RefusalCause::kThisSystem) << e.what();
      return e.what();
    }
    return "(accepted)";
  }

  TempDir dir_;
};

const std::string kFix = "; set TMPDIR to a folder of your own, for example TMPDIR=$HOME/.cache";

TEST_F(UnpackParentTest, AcceptsAPrivateFolderAndASharedOneWithTheStickyBit) {
  for (int mode : {0700, 0755, 01777, 01770}) {
    SCOPED_TRACE(mode);
    const std::string path = folder("ok" + std::to_string(mode), mode);
    EXPECT_EQ(flash_migration::checked_unpack_parent(path), path);
  }
  // Given by another way to the same folder, the canonical path comes back.
  const std::string path = folder("ok", 0700);
  EXPECT_EQ(flash_migration::checked_unpack_parent(path + "/../ok/."), path);
}

TEST_F(UnpackParentTest, RefusesWhatOthersCouldRenameOrSwap) {
  const std::string open = folder("open", 0777);
  const std::string group = folder("group", 0770);
  const std::string inside = folder("open/mine", 0700);
  dir_.write_file("a file", "x");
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
      {dir_.at("missing"),
       "cannot unpack into " + dir_.at("missing") + ": No such file or directory" + kFix},
      {dir_.at("a file"),
       "cannot unpack into " + dir_.at("a file") + ": it is not a folder" + kFix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent);
    EXPECT_EQ(refusal(c.parent), c.message);
  }
}

// A missing cache folder is not offered as the folder to use instead.
TEST_F(UnpackParentTest, OffersAnotherFolderThanTheOneRefused) {
  const char* home = std::getenv("HOME");
  const std::string saved = home != nullptr ? home : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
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
  if (home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(UnpackParentTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give a folder away";
  const std::string theirs = folder("theirs", 0755);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal(theirs),
            "cannot unpack into " + theirs + ": " + theirs + " belongs to another user" + kFix);
}

// A temporary folder mounted noexec, a common hardening, cannot start the unpacked programs.
TEST_F(UnpackParentTest, SaysPlainlyWhenTheFileSystemForbidsStartingPrograms) {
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
