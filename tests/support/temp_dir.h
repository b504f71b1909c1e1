// A fresh, private temporary directory for one test, removed with everything in it when the object
// goes away. Its path is canonical (no symbolic links; on Windows the long form of every name), so
// it compares equal to paths that a child program derives from the system, such as the directory
// of its own executable. Paths are UTF-8 texts; those it gives use the platform's separator, also
// for a `relative` written with '/'. The constructor has one source per platform.
//
// Thread-safety: one object per test; the helpers only touch files below path().
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TEMP_DIR_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace flash_migration::testing {

class TempDir {
 public:
  // Made below temp_root() (files.h), its name `name`, a dash and a random part: with mkdtemp,
  // or on Windows with a descriptor that leaves it to the user alone. Throws std::runtime_error
  // on failure.
  explicit TempDir(std::string_view name = "fm-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `relative`.
  std::string at(std::string_view relative) const;
  // Writes `content` to `relative`, creating parent directories; returns the file's path.
  std::string write_file(std::string_view relative, std::string_view content) const;
  // Creates `relative` and its parents; returns its path.
  std::string make_dir(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TEMP_DIR_H_
