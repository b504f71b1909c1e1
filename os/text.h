// Text helpers for UTF-8 that the core's messages, the settings reader, the programs' refusals and
// the package launcher's refusals need.
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_OS_TEXT_H_
#define FLASH_MIGRATION_OS_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace flash_migration {

// `text` without the characters of the Unicode White_Space property at its end. Works on whole
// UTF-8 sequences and never splits one; bytes that are not valid UTF-8 end the trimming.
std::string trim_trailing_white_space(std::string_view text);

// `text` with every line feed and carriage return turned into a space, for a message that must
// stay one line whatever a system or library put into it.
std::string one_line(std::string text);

// `text` in double quotes, for a line of ours that shows text from outside (an argument, a name):
// as it stands, but for what could break the line or drive a terminal. Control characters (C0,
// DEL and C1) and bytes that are not UTF-8 show as escapes (\n, \r, \t, or \x and two hex
// digits for each byte), so the quoted text always stays on the one line.
std::string quote_text(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `bytes[i]`, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_TEXT_H_
