// The unpacker's cases that hold on every platform (unpack.h): what it writes and where, which
// file it names as the program, what it refuses, that a refusal or a cancel leaves nothing behind,
// and which folders it accepts to unpack into. They are built into each platform's twin
// (package_unpack_posix_test.cpp, package_unpack_win32_test.cpp), which defines the few facts
// below that differ and adds the cases of its own file system: modes, links and mounts on POSIX;
// access lists, junctions and Windows' names on Windows.
//
// Thread-safety: one fixture per test, as GoogleTest runs them.
#ifndef FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_UNPACK_CASES_H_
#define FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_UNPACK_CASES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace flash_migration::testing {

// ---- What each platform's twin defines ----

// Bytes that stand for the launcher in front of the archive: the start of one of this platform's
// programs, but nothing that runs.
extern const std::string_view kLauncherBytes;
// How many characters of an unpack directory's name, after "flash_migration-", are drawn at
// random.
extern const std::size_t kRandomNameLength;
// The system's text for a file that is not there, and for a path through a folder that is not
// there, as the unpacker ends its message with them.
std::string no_such_file_text();
std::string no_such_path_text();
// What a refused unpack parent's message ends with: which setting to change, and to what.
std::string unpack_parent_advice();

// A package's files, each a name and its mode (with a few bytes of data), and the program the
// unpacker names among them ("" for none), written with '/'.
struct ProgramCase {
  const char* what;
  std::vector<std::pair<std::string, int>> files;
  std::string program;
};
// The rows that hold on this platform alone: what only it takes for a program, or not.
std::vector<ProgramCase> platform_program_cases();

// What the unpacker made at a path, for expect_private().
enum class Made {
  kFolder,
  kProgram,  // a file the archive gives an execute bit
  kFile,     // a file the archive gives none
};
// Checks that `path`, which the unpacker made, is this user's alone, and what the platform keeps
// of `made` (on POSIX: a program stays startable, nothing else becomes so).
void expect_private(const std::string& path, Made made);

// ---- Shared by both ----

// `relative`, written with '/', with this platform's separator.
std::string native(std::string_view relative);

// A package file and the empty folder it unpacks into, side by side in a folder of the test's
// own, so that an entry written outside the unpack directory shows up in everything().
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.make_dir("unpack"); }

  // Writes `bytes` as the package file and returns its path.
  std::string write_package(const std::string& bytes) const;
  std::string unpack_parent() const { return dir_.at("unpack"); }
  // Everything in the test's folder, the package file among it.
  std::vector<std::string> everything() const;
  // Checks that the package of `bytes` is refused as damaged, with `message` for the whole of
  // what it says (or, `whole` false, for how it starts, where zstd's or the reader's own words
  // follow), and that nothing but the package and the empty folder it was to unpack into is left.
  void expect_refused(const std::string& bytes, const std::string& message, bool whole = true);

  TempDir dir_;
};

// The folder that receives the unpack directory: one that another user could rename, or replace
// a folder above, would let that user swap the tool the run then starts. The test's own folder is
// this user's alone on every platform. Each twin's own cases derive from it.
class UnpackParentTest : public ::testing::Test {
 protected:
  // What checked_unpack_parent() says of `parent`, or "(accepted)"; a refusal must be for this
  // system's folder, not for the package.
  static std::string refusal(const std::string& parent);

  TempDir dir_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_PACKAGE_PACKAGE_UNPACK_CASES_H_
