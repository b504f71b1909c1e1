#include "windows_test_support.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "unpack.h"
#include "utf8_path.h"
#include "win32_security.h"

namespace fs = std::filesystem;
using flash_migration::from_utf8;
using flash_migration::to_utf8;

namespace windows_test {

TempFolder::TempFolder(std::string_view name) {
  std::random_device random;
  flash_migration::PrivateSecurity security;
  const std::string parent = flash_migration::default_unpack_parent();
  for (int attempt = 0; attempt < 20 && path_.empty(); ++attempt) {
    const std::string candidate =
        to_utf8(from_utf8(parent) / from_utf8(std::string(name) + "-" + std::to_string(random())));
    if (CreateDirectoryW(from_utf8(candidate).c_str(), security.get())) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a test folder under " + parent);
  const flash_migration::Handle handle(
      CreateFileW(from_utf8(path_).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  path_ = flash_migration::final_path(handle.get());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(from_utf8(path_), ignored);
}

std::string TempFolder::at(std::string_view relative) const {
  return path_ + "\\" + std::string(relative);
}

void write_file(const std::string& path, std::string_view bytes) {
  const fs::path file = from_utf8(path);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string fixture(std::string_view relative) {
  std::string path = std::string(FIXTURE) + "\\" + std::string(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(from_utf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> list_tree(const std::string& dir) {
  std::vector<std::string> paths;
  const fs::path root = from_utf8(dir);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = to_utf8(it->path().lexically_relative(root));
    if (it->is_directory()) path += '\\';
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace windows_test
