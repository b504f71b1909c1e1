/*
 * Runs PackageSession inside the test process against files that pose as the running executable.
 * The session finds its package through the platform record and unpacks below TMPDIR, so each test
 * sets both before constructing one. The tests then follow the record, the directory on disk and
 * the refusal text through construction, close and destruction. The record and the environment are
 * shared by the whole process, which is why the fixture restores them.
 */
#include "package.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "flash_migration.h"
#include "platform.h"
#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace package_test {
namespace {

using flash_migration::PackageSession;
using flash_migration::platform;

// Points the platform record's executable at a file of the test's choosing and the temporary
// directory at a folder of its own, and puts both back afterwards.
class SessionTest : public ::testing::Test {
 protected:
  // Saves first and changes afterwards. Clearing frozen and unpack_dir gives each test an
  // unpackaged start, whatever ran before it.
  void SetUp() override {
    saved_path_ = platform().executable_path;
    saved_frozen_ = platform().frozen;
    saved_unpack_dir_ = platform().unpack_dir;
    const char* tmp = std::getenv("TMPDIR");
    // Keeps an unset TMPDIR apart from an empty one, so that TearDown can unset it again.
    saved_tmpdir_ = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    set_tmpdir(dir_.make_dir("tmp"));
    platform().frozen = false;
    platform().unpack_dir.clear();
  }
  // Runs after the test body, so a session local to the test has already cleaned up and cannot
  // overwrite the restored values.
  void TearDown() override {
    platform().executable_path = saved_path_;
    platform().frozen = saved_frozen_;
    platform().unpack_dir = saved_unpack_dir_;
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  static void set_tmpdir(const std::string& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }

  // Makes `bytes` the running executable, in the folder "app".
  std::string run_as(const std::string& bytes) {
    std::string path = dir_.make_dir("app") + "/flash_migration";
    write_file(path, bytes);
    // Captures the path by value, because the function is called long after run_as has returned.
    platform().executable_path = [path] { return path; };
    return path;
  }
  std::vector<std::string> tmp_contents() const { return list_tree(dir_.at("tmp")); }

  // Holds both "app" and "tmp", so the posing executable and the unpack directory never share a
  // folder.
  test_support::TempDir dir_;

 private:
  std::function<std::string()> saved_path_;
  bool saved_frozen_ = false;
  std::string saved_unpack_dir_;
  std::optional<std::string> saved_tmpdir_;
};

// The last argument is the entry count for the trailer and matches the two files in the archive.
std::string good_package() {
  return make_package("program bytes",
                      make_tar({file("esptool", "#tool", 0755), file("firmware.bin", "fw")}), 2);
}

TEST_F(SessionTest, APackageSwitchesTheCoreToItsDirectoryUntilClosed) {
  std::string package = run_as(good_package());
  std::string unpacked;
  {
    // The constructor does the unpacking, so run_as must come before it.
    PackageSession session;
    ASSERT_FALSE(session.refused()) << session.reason();
    EXPECT_TRUE(flash_migration::is_frozen());
    // Copied now, since the path is still needed to look for the directory after close.
    unpacked = platform().unpack_dir;
    EXPECT_EQ(fs::path(unpacked).parent_path(), fs::path(dir_.at("tmp")));
    EXPECT_EQ(flash_migration::bundled_dir(), unpacked);
    // Files next to the package still come first.
    EXPECT_EQ(fs::path(flash_migration::app_dir()), fs::path(package).parent_path());
    EXPECT_EQ(read_file(unpacked + "/firmware.bin"), "fw");
    // The "app" folder holds only the executable, so the lookup falls through to the unpacked
    // copy.
    EXPECT_EQ(flash_migration::resolve_resource("firmware.bin"), unpacked + "/firmware.bin");

    session.close();
    EXPECT_FALSE(fs::exists(unpacked));
    session.close();  // a second close, then the destructor: nothing left to do, nothing fails
  }
  EXPECT_EQ(tmp_contents(), std::vector<std::string>{});
}

// Covers leaving the scope without a call to close.
TEST_F(SessionTest, TheDestructorRemovesTheDirectory) {
  run_as(good_package());
  std::string unpacked;
  {
    PackageSession session;
    unpacked = platform().unpack_dir;
    ASSERT_TRUE(fs::exists(unpacked + "/esptool"));
  }
  EXPECT_FALSE(fs::exists(unpacked));
}

// No package is not a refusal: the session stays quiet, and bundled files are looked for next to
// the program.
TEST_F(SessionTest, APlainProgramStaysUnpackaged) {
  std::string program = run_as("just a program, no package here");
  PackageSession session;
  EXPECT_FALSE(session.refused());
  EXPECT_FALSE(flash_migration::is_frozen());
  EXPECT_EQ(platform().unpack_dir, "");
  EXPECT_EQ(flash_migration::bundled_dir(), flash_migration::app_dir());
  EXPECT_EQ(tmp_contents(), std::vector<std::string>{});
}

// A failing path lookup must not escape the constructor, or a plain program could not start on
// such a system.
TEST_F(SessionTest, AnExecutablePathTheSystemCannotGiveMeansNoPackage) {
  platform().executable_path = []() -> std::string { throw std::runtime_error("no /proc"); };
  PackageSession session;
  EXPECT_FALSE(session.refused());
  EXPECT_FALSE(flash_migration::is_frozen());
}

TEST_F(SessionTest, ARefusedPackageSaysWhyInOneLineAndLeavesNothing) {
  // The sound entry comes first, so the refusal of the second must also leave nothing of the first
  // behind.
  std::string archive = make_tar({file("esptool", "#tool", 0755), file("../escaped", "x")});
  run_as(make_package("program bytes", archive, 2));
  PackageSession session;
  ASSERT_TRUE(session.refused());
  EXPECT_EQ(session.reason(),
            "refused package entry \"../escaped\": it climbs out of the unpack directory");
  EXPECT_EQ(session.refusal_line(), "flash_migration: " + session.reason());
  EXPECT_FALSE(flash_migration::is_frozen());
  EXPECT_EQ(tmp_contents(), std::vector<std::string>{});
  // The listing above covers one level up from the unpack directory, which is "tmp"; this looks
  // one level further.
  EXPECT_FALSE(fs::exists(dir_.at("tmp/../escaped")));
}

TEST_F(SessionTest, ASystemMessageStaysOnOneLine) {
  run_as(good_package());
  // The folder does not exist, and the line feed in its name must show up as a space in the
  // reason.
  set_tmpdir(dir_.at("no\nsuch folder"));
  PackageSession session;
  ASSERT_TRUE(session.refused());
  EXPECT_EQ(session.reason(), "cannot make the unpack directory under " + dir_.path() +
                                  "/no such folder: No such file or directory");
}

}  // namespace
}  // namespace package_test
