/*
 * Creates a test's folder under a random name, then stores the path that Windows resolves from a
 * handle to it.
 */
#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "utf8_path.h"
#include "win32_handles.h"
#include "win32_security.h"

namespace flash_migration::testing {

TempDir::TempDir(std::string_view name) {
  std::random_device random;
  flash_migration::PrivateSecurity security;
  const std::string root = temp_root();
  std::wstring made;
  // A name already taken makes the creation fail and leads to a new number; the first success
  // fills `made` and ends the loop.
  for (int attempt = 0; attempt < 20 && made.empty(); ++attempt) {
    const std::wstring candidate =
        flash_migration::from_utf8(root + "\\" + std::string(name) + "-" + std::to_string(random()))
            .wstring();
    if (CreateDirectoryW(candidate.c_str(), security.get())) made = candidate;
  }
  if (made.empty()) throw std::runtime_error("cannot make a test folder below " + root);
  // The path Windows resolves: GetTempPathW may give short 8.3 names, and the programs a test
  // runs see long ones.
  const flash_migration::Handle folder(CreateFileW(
      made.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  try {
    path_ = flash_migration::final_path(folder.get());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the still empty
    // folder is removed here.
    RemoveDirectoryW(made.c_str());
    throw;
  }
}

}  // namespace flash_migration::testing
