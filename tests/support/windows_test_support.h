// What the Windows tests share: a private temporary folder of their own, and whole files read,
// written and listed by their UTF-8 names (converted explicitly, never through the ANSI code page);
// reading files and splitting lines come from files.h.
//
// Thread-safety: one TempFolder per test; plain functions otherwise.
#ifndef FLASH_MIGRATION_TESTS_WINDOWS_WINDOWS_TEST_SUPPORT_H_
#define FLASH_MIGRATION_TESTS_WINDOWS_WINDOWS_TEST_SUPPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "files.h"

namespace windows_test {

// A fresh folder below the user's temporary folder, private to the user, removed with what it
// holds when the object goes. Its path is the final one Windows resolves, so it compares equal to
// paths a program derives from the system.
class TempFolder {
 public:
  // `name` starts the folder's name; a random part follows. Throws std::runtime_error on failure.
  explicit TempFolder(std::string_view name = "fm-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative` by a backslash.
  std::string at(std::string_view relative) const;

 private:
  std::string path_;
};

// The whole file; throws std::runtime_error when it cannot be read.
using test_support::read_file;
// Writes `bytes` as the whole file, making its folders. Throws std::runtime_error on failure.
void write_file(const std::string& path, std::string_view bytes);
// A path in what the build machine made for the Windows tests (make_windows_fixture
// .cmake), with Windows' separators.
std::string fixture(std::string_view relative);
// Whether anything of that name exists.
bool exists(const std::string& path);
// Every path below `dir`, relative to it with backslashes and sorted, folders with a trailing
// backslash.
std::vector<std::string> list_tree(const std::string& dir);
// `text` split at its line ends, "\r\n" as well as "\n".
using test_support::lines;

}  // namespace windows_test

#endif  // FLASH_MIGRATION_TESTS_WINDOWS_WINDOWS_TEST_SUPPORT_H_
