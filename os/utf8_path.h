// File-system paths from and to the UTF-8 texts in which this system keeps every path. Building a
// std::filesystem::path from a plain std::string reads the text in the platform's narrow encoding,
// which on Windows is the ANSI code page: a folder named "dir with spaces ü" then names some other
// file, and a name outside that code page cannot be named at all. These two go through char8_t,
// which every platform reads as UTF-8.
//
// Thread-safety: pure functions.
#ifndef FLASH_MIGRATION_OS_UTF8_PATH_H_
#define FLASH_MIGRATION_OS_UTF8_PATH_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace flash_migration {

// The path that the UTF-8 text `text` names. On Windows, throws std::filesystem::filesystem_error
// when the text is not UTF-8 (no file name there is); elsewhere a path is bytes and any text goes.
inline std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The path as UTF-8 text. On Windows, throws std::filesystem::filesystem_error for a name that
// holds a lone surrogate, which no UTF-8 text can carry.
inline std::string to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_UTF8_PATH_H_
