// The texts that cross the Windows API: UTF-16 there, UTF-8 everywhere in this system, converted
// strictly (a text that is not valid in one cannot be carried into the other); the system's own
// description of an error code; and our environment variables. Windows only.
//
// Thread-safety: pure functions.
#ifndef FLASH_MIGRATION_OS_WIN32_TEXT_H_
#define FLASH_MIGRATION_OS_WIN32_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace flash_migration {

// `text` in UTF-16, or nullopt when it is not valid UTF-8.
std::optional<std::wstring> utf8_to_wide(std::string_view text);

// `text` in UTF-8, or nullopt when it holds a lone surrogate.
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// What Windows says about the error code `code` (a GetLastError value), in UTF-8, one line, without
// the trailing full stop and line break that the system adds.
std::string win32_error_text(unsigned long code);

// Our environment variable `name` as Windows keeps it (which children inherit), however long;
// nullopt when it is not set, and an empty text when it is set to one.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_WIN32_TEXT_H_
