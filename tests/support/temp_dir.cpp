#include "temp_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "files.h"

namespace fs = std::filesystem;

namespace test_support {

TempDir::TempDir() {
  std::string tmpl = temp_root() + "/fm-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  path_ = fs::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::at(std::string_view relative) const {
  return (fs::path(path_) / relative).string();
}

std::string TempDir::write_file(std::string_view relative, std::string_view content) const {
  const fs::path file = fs::path(path_) / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string TempDir::make_dir(std::string_view relative) const {
  const fs::path dir = fs::path(path_) / relative;
  fs::create_directories(dir);
  return dir.string();
}

}  // namespace test_support
