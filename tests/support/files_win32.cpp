#include <windows.h>

#include <stdexcept>
#include <string>

#include "files.h"
#include "win32_text.h"

namespace flash_migration::testing {

std::string temp_root() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("Windows names no temporary folder");
  std::wstring root(buf, n);
  while (root.size() > 3 && root.back() == L'\\') root.pop_back();
  return flash_migration::wide_to_utf8(root).value();
}

// The C runtime's text mode, which stdout and stderr are in.
std::string_view text_line_end() { return "\r\n"; }

}  // namespace flash_migration::testing
