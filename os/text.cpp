#include "text.h"

#include <cstddef>
#include <cstdint>

namespace flash_migration {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the sequence that starts at text[i]; returns its length, or 0 when it is not valid.
std::size_t decode(std::string_view text, std::size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len;
  char32_t c;
  // The smallest value that needs this length; anything below it is an overlong form. C0 80 would
  // give 0, under 0x80, and is refused.
  char32_t min;
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 83 goes 0x2, 0x80, 0x2003.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return len;
}

// A terminal acts on C0 and C1 controls and DEL (an escape sequence can set its title or clear its
// screen); Qt's text views break lines at U+2028 and U+2029; the bidirectional controls reorder the
// text that follows them.
bool acts_on_display(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t len = decode(text, i, &c);
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      if (acts_on_display(c))
        out += '?';
      else
        out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

std::string quoted(std::string_view text) { return '"' + printable(text) + '"'; }

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  char32_t c;
  return decode(bytes, i, &c);
}

bool is_valid_utf8(std::string_view bytes) {
  char32_t c;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = decode(bytes, i, &c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string trim_trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back over continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    // Stops at four bytes, the longest sequence, so a long run of stray continuation bytes is not
    // scanned whole.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    char32_t c;
    // The sequence must end exactly at `end`. For "a" followed by C2 A0, start is 1 and the length
    // 2 matches 3 - 1, so both bytes go. A failed decode gives 0, which never matches, so c is not
    // read unset.
    if (decode(text, start, &c) != end - start || !is_white_space(c)) break;
    end = start;
  }
  return std::string(text.substr(0, end));
}

}  // namespace flash_migration
