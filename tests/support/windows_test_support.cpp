/*
 * Builds paths below FIXTURE with backslashes throughout, and asks Windows whether a path exists.
 */
#include "windows_test_support.h"

#include <windows.h>

#include <algorithm>

#include "utf8_path.h"

namespace flash_migration::testing {

std::string fixture(std::string_view relative) {
  std::string path = std::string(FIXTURE) + "\\" + std::string(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool exists(const std::string& path) {
  // Folders count too; any failure to read the attributes gives false.
  return GetFileAttributesW(flash_migration::from_utf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace flash_migration::testing
