#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "executable_path.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

[[noreturn]] void cannot_tell() {
  throw std::runtime_error("cannot tell where the running program lives");
}

}  // namespace

std::string running_executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) cannot_tell();
    // A file name may hold a lone surrogate, which no UTF-8 text can carry; that is refused, not
    // turned into a replacement character that would name some other file.
    if (n < buf.size()) {
      std::optional<std::string> path = wide_to_utf8(std::wstring_view(buf.data(), n));
      if (!path) cannot_tell();
      return *path;
    }
    // A name that fills the buffer was cut short: long paths go past MAX_PATH.
    buf.resize(buf.size() * 2);
  }
}

}  // namespace flash_migration
