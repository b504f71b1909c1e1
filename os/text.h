// Text helpers for UTF-8 that the core's messages, the settings reader and the package launcher's
// refusals need, and the one way any text from outside (a process name, a USB string, a device or
// file name, an argument) is shown in a message.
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

// `text` as it may be shown on a terminal or in a log: every character that would act on the
// display instead of showing (control characters, DEL, the C1 controls, the line and paragraph
// separators, the bidirectional controls) and every byte that is not well-formed UTF-8 becomes '?'.
// Printable text comes out unchanged, and the result stays on one line.
std::string printable(std::string_view text);

// printable(text) in double quotes, for a name inside a sentence where its ends must show.
std::string quoted(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `bytes[i]`, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_TEXT_H_
