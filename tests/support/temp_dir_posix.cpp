#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "files.h"
#include "temp_dir.h"

namespace test_support {

TempDir::TempDir() {
  std::string tmpl = temp_root() + "/fm-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  path_ = std::filesystem::canonical(tmpl).string();
}

}  // namespace test_support
