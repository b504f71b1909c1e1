#include <windows.h>

#include <random>
#include <stdexcept>
#include <string>

#include "files.h"
#include "temp_dir.h"
#include "win32_text.h"

namespace test_support {
namespace {

std::string utf8(const std::wstring& text) {
  std::optional<std::string> converted = flash_migration::wide_to_utf8(text);
  if (!converted) throw std::runtime_error("a temporary folder's name is not UTF-16 text");
  return *converted;
}

}  // namespace

TempDir::TempDir() {
  const std::optional<std::wstring> root = flash_migration::utf8_to_wide(temp_root());
  std::random_device random;
  for (int attempt = 0; attempt < 20 && path_.empty(); ++attempt) {
    const std::wstring candidate = *root + L"\\fm-test-" + std::to_wstring(random());
    if (!CreateDirectoryW(candidate.c_str(), nullptr)) continue;
    // GetTempPathW may give short 8.3 names; the programs a test runs see long ones.
    std::wstring long_path(32768, L'\0');
    const DWORD n =
        GetLongPathNameW(candidate.c_str(), long_path.data(), static_cast<DWORD>(long_path.size()));
    path_ = utf8(n > 0 && n < long_path.size() ? long_path.substr(0, n) : candidate);
  }
  if (path_.empty()) throw std::runtime_error("cannot make a test folder below " + temp_root());
}

}  // namespace test_support
