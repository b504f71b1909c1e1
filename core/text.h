// Text helpers for UTF-8 that the core's messages need.
#ifndef FLASH_MIGRATION_CORE_TEXT_H_
#define FLASH_MIGRATION_CORE_TEXT_H_

#include <string>
#include <string_view>

namespace flash_migration {

// `text` without the characters of the Unicode White_Space property at its end. Works on whole
// UTF-8 sequences and never splits one; bytes that are not valid UTF-8 end the trimming.
std::string trim_trailing_white_space(std::string_view text);

// `text` with every line feed and carriage return turned into a space, for a message that must
// stay one line whatever a system or library put into it.
std::string one_line(std::string text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_TEXT_H_
