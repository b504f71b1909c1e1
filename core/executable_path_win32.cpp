#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "executable_path.h"

namespace flash_migration {
namespace {

[[noreturn]] void cannot_tell() {
  throw std::runtime_error("cannot tell where the running program lives");
}

// A file name may hold a lone surrogate, which no UTF-8 text can carry; that is refused, not
// turned into a replacement character that would name some other file.
std::string to_utf8(const wchar_t* text, int size) {
  const int n =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) cannot_tell();
  std::string utf8(n, '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, utf8.data(), n, nullptr,
                          nullptr) != n)
    cannot_tell();
  return utf8;
}

}  // namespace

std::string running_executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) cannot_tell();
    if (n < buf.size()) return to_utf8(buf.data(), static_cast<int>(n));
    // A name that fills the buffer was cut short: long paths go past MAX_PATH.
    buf.resize(buf.size() * 2);
  }
}

}  // namespace flash_migration
