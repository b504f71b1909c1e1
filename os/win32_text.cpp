/*
 * Wraps the Windows calls that need a buffer of unknown size. The two conversions ask for the
 * length first and then fill a string of exactly that length; the error text lets the system
 * allocate, and the environment lookup retries with a larger buffer. Invalid text gives nullopt
 * from the conversions, which the error text turns into a numbered fallback.
 */
#include "win32_text.h"

#include <windows.h>

#include <string>

namespace flash_migration {

std::optional<std::wstring> utf8_to_wide(std::string_view text) {
  // The API fails on a length of zero, so without this an empty text would look invalid.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // With an explicit length, n counts no terminating null.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n) != n)
    return std::nullopt;
  return wide;
}

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, utf8.data(), n, nullptr,
                          nullptr) != n)
    return std::nullopt;
  return utf8;
}

std::string win32_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
  const std::optional<std::string> utf8 = wide_to_utf8(text);
  // Covers a code without a description, or one left empty by trimming: 12345 would read "Windows
  // error 12345".
  if (!utf8 || utf8->empty()) return "Windows error " + std::to_string(code);
  return *utf8;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    // An empty variable also gives 0, and a stale ERROR_ENVVAR_NOT_FOUND would then make it look
    // unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // On success n leaves out the null; when too small it includes it. A value of 100 characters
    // gives 101, then 100 in the resized buffer.
    if (n < value.size()) return value.substr(0, n);
    value.resize(n);  // too small: n is the size it needs
  }
}

}  // namespace flash_migration
