/*
 * Creates the test's folder with mkdtemp and keeps its path with links resolved.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "files.h"
#include "temp_dir.h"

namespace flash_migration::testing {

TempDir::TempDir(std::string_view name) {
  std::string tmpl = temp_root() + "/" + std::string(name) + "-XXXXXX";
  // mkdtemp fills in the X's in place, so `tmpl` then names the folder.
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  path_ = std::filesystem::canonical(tmpl).string();
}

}  // namespace flash_migration::testing
