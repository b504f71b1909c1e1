/*
 * Joins UTF-8 names to a test's own folder to make paths, files and folders there, and deletes the
 * folder at the end.
 */
#include "temp_dir.h"

#include <filesystem>

#include "files.h"
#include "utf8_path.h"

namespace fs = std::filesystem;
using flash_migration::from_utf8;
using flash_migration::to_utf8;

namespace flash_migration::testing {

TempDir::~TempDir() {
  // Taking an error code keeps remove_all from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(from_utf8(path_), ignored);
}

std::string TempDir::at(std::string_view relative) const {
  // An absolute `relative` would replace path_ in this join.
  return to_utf8((from_utf8(path_) / from_utf8(relative)).make_preferred());
}

std::string TempDir::write_file(std::string_view relative, std::string_view content) const {
  const std::string file = at(relative);
  flash_migration::testing::write_file(file, content);
  return file;
}

std::string TempDir::make_dir(std::string_view relative) const {
  const fs::path dir = (from_utf8(path_) / from_utf8(relative)).make_preferred();
  fs::create_directories(dir);
  return to_utf8(dir);
}

}  // namespace flash_migration::testing
