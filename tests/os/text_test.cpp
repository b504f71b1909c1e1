#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace flash_migration::testing {
namespace {

TEST(TrimTrailingWhiteSpace, UnicodeWhiteSpaceAtTheEnd) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Target: A ", "Target: A"},
      {"Target: A \t\r\n\v\f", "Target: A"},
      {"Target: A\xC2\x85", "Target: A"},                              // U+0085
      {"Target: A\xC2\xA0", "Target: A"},                              // U+00A0
      {"Target: A\xE1\x9A\x80", "Target: A"},                          // U+1680
      {"Target: A\xE2\x80\x80\xE2\x80\x8A", "Target: A"},              // U+2000, U+200A
      {"Target: A\xE2\x80\xA8\xE2\x80\xA9", "Target: A"},              // U+2028, U+2029
      {"Target: A\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "Target: A"},  // U+202F U+205F U+3000
      {"Target: A \xC2\xA0 \xE3\x80\x80", "Target: A"},
      {"Target: A\xE2\x80\x8B", "Target: A\xE2\x80\x8B"},  // U+200B is not white space
      {"Target: A\xEF\xBB\xBF", "Target: A\xEF\xBB\xBF"},  // nor U+FEFF
      {"Target: A\xC2\xA1", "Target: A\xC2\xA1"},          // U+00A1 shares a lead byte
      {"Target: A\xE3\x80\x81", "Target: A\xE3\x80\x81"},  // U+3001 shares two bytes
      {"Target: \xE2\x80\x80", "Target:"},
      {"Target:  ", "Target:"},
      {"Target: A\x85", "Target: A\x85"},  // a stray continuation byte is no character
      {"Target: \xA0", "Target: \xA0"},
      {"Target: A\xF0\x9F\x98\x80 ", "Target: A\xF0\x9F\x98\x80"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    // Printed with its bytes escaped, since some inputs are not valid UTF-8 or differ only in
    // invisible characters.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(trim_trailing_white_space(c.in), c.out);
  }
}

TEST(IsValidUtf8, AcceptsWellFormedOnly) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));  // U+10FFFF
  // In order: a lone continuation byte, a lead byte cut short, one followed by a non-continuation,
  // overlong forms of "/" in two and three bytes, the surrogate U+D800, U+110000 just past the
  // last code point, a five-byte form, and a byte UTF-8 never uses.
  for (const char* bad : {"\x80", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

// An argument or a name inside one of our lines: its ends show, and nothing in it breaks the line
// or drives the terminal.
TEST(Quoted, ShowsOutsideTextOnOneLineAndNeverAsTerminalControls) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain name", "\"plain name\""},
      {"", "\"\""},
      {"-x\nERROR: Migration flash completed successfully.",
       "\"-x?ERROR: Migration flash completed successfully.\""},
      {"a\r\nb\tc", "\"a??b?c\""},
      {"a\nb\rc\x7f"
       "d\te",
       "\"a?b?c?d?e\""},
      // A terminal title set and the screen cleared, by ESC, BEL and the C1 CSI (U+009B).
      {"\x1b]0;owned\x07\xC2\x9B"
       "2J",
       "\"?]0;owned??2J\""},
      {std::string("nul\0in", 6), "\"nul?in\""},
      {"del\x7f", "\"del?\""},
      // Bytes that are not UTF-8, one mark each; the characters around them as they are.
      {"f\xFCr \xC3", "\"f?r ?\""},
      {"f\xC3\xBCr \xCE\xA9 \xF0\x9F\x98\x80 \xC2\xA0",
       "\"f\xC3\xBCr \xCE\xA9 \xF0\x9F\x98\x80 \xC2\xA0\""},
      // Backslashes and quotes inside are shown as they stand.
      {"C:\\Users\\tech \"quoted\"", "\"C:\\Users\\tech \"quoted\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(flash_migration::quoted(c.in), c.out);
  }
}

TEST(OneLine, LineBreaksBecomeSpaces) {
  // Each break character gives its own space, so "\r\n" becomes two and the length stays the same.
  EXPECT_EQ(one_line("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(one_line("plain"), "plain");
  EXPECT_EQ(one_line("\n"), " ");
}

// What reaches a terminal or the desktop log from outside: nothing in it may act on the display,
// and printable text passes unchanged.
TEST(Printable, ShowsEveryCharacterThatWouldActOnTheDisplayAsAQuestionMark) {
  const struct {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ASCII", "picocom", "picocom"},
      {"spaces and punctuation", "/dev/serial/by-id/usb-Silicon_Labs_CP2102 (x)",
       "/dev/serial/by-id/usb-Silicon_Labs_CP2102 (x)"},
      {"letters beyond ASCII", "f\xC3\xBCr \xCE\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "f\xC3\xBCr \xCE\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"a title and a cleared screen", "\x1b]0;owned\x07\x1b[2Jtool", "?]0;owned??[2Jtool"},
      {"line breaks, tab and NUL", std::string("a\nb\rc\td\0e", 9), "a?b?c?d?e"},
      {"DEL", "a\x7f", "a?"},
      {"a C1 control: the 8-bit CSI",
       "a\xC2\x9B"
       "2J",
       "a?2J"},
      {"the last C1 control and the first letter after", "\xC2\x9F\xC2\xA0", "?\xC2\xA0"},
      {"Unicode line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a?b?"},
      {"bidirectional overrides and isolates",
       "x\xE2\x80\xAE"
       "exe.txt\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C",
       "x?exe.txt????"},
      {"the zero-width joiner shows as nothing but moves nothing",
       "a\xE2\x80\x8D"
       "b",
       "a\xE2\x80\x8D"
       "b"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a truncated sequence at the end", "a\xE2\x82", "a??"},
      {"an overlong slash", "\xC0\xAF", "??"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(printable(c.in), c.out);
  }
}

}  // namespace
}  // namespace flash_migration::testing
