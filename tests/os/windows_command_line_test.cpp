#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "windows_command_line.h"

namespace flash_migration::testing {
namespace {

std::string narrow(const std::wstring& w) {
  std::string s;
  for (const wchar_t c : w) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else {
      s += "\\u{" + std::to_string(static_cast<unsigned long>(c)) + "}";
    }
  }
  return s;
}

std::string printed(const std::vector<std::wstring>& argv) {
  std::string s = "argv:";
  for (const std::wstring& a : argv) s += " " + ::testing::PrintToString(narrow(a));
  return s;
}

// How a Windows child splits its command line (the C runtime's rules, which CommandLineToArgvW
// shares): the program name runs to the first blank, or between quotes, with no escapes; after it,
// blanks split, quotes group, a run of 2n backslashes before a quote gives n and the quote groups,
// 2n+1 give n and a literal quote, "" inside quotes is a literal quote, and any other backslash is
// itself. Written from those rules, not from our builder, so that a round trip tests the builder.
std::vector<std::wstring> split_like_windows(const std::wstring& line) {
  std::vector<std::wstring> argv;
  std::size_t i = 0;
  std::wstring name;
  if (i < line.size() && line[i] == L'"') {
    for (++i; i < line.size() && line[i] != L'"'; ++i) name += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && line[i] != L' ' && line[i] != L'\t'; ++i) name += line[i];
  }
  argv.push_back(name);
  const auto blank = [&](std::size_t at) { return line[at] == L' ' || line[at] == L'\t'; };
  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i == line.size()) return argv;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == L'\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          arg += L'"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, L'\\');
        if (i < line.size() && (quoted || !blank(i))) arg += line[i++];
      }
    }
    argv.push_back(arg);
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhereTheSplittingRulesNeedIt) {
  const struct {
    std::vector<std::wstring> argv;
    std::wstring line;
  } cases[] = {
      {{L"esptool"}, L"esptool"},
      {{L"esptool", L"--port", L"COM3", L"0x1000"}, L"esptool --port COM3 0x1000"},
      {{L"p", L""}, L"p \"\""},
      {{L"p", L"a", L"", L"b"}, L"p a \"\" b"},
      {{L"p", L"a b"}, L"p \"a b\""},
      {{L"p", L"a\tb"}, L"p \"a\tb\""},
      {{L"p", L"a\nb"}, L"p \"a\nb\""},
      {{L"p", L"a\vb"}, L"p \"a\vb\""},
      {{L"p", L"\""}, L"p \"\\\"\""},
      {{L"p", L"a\"b"}, L"p \"a\\\"b\""},
      {{L"p", L"\"\""}, L"p \"\\\"\\\"\""},
      // Backslashes stay single unless a quote follows them.
      {{L"p", L"a\\b"}, L"p a\\b"},
      {{L"p", L"a\\"}, L"p a\\"},
      {{L"p", L"\\\\server\\share"}, L"p \\\\server\\share"},
      {{L"p", L"a b\\"}, L"p \"a b\\\\\""},
      {{L"p", L"C:\\Program Files\\"}, L"p \"C:\\Program Files\\\\\""},
      {{L"p", L"a\\\"b"}, L"p \"a\\\\\\\"b\""},
      {{L"p", L"a\\\\\"b"}, L"p \"a\\\\\\\\\\\"b\""},
      {{L"p", L"\\ \\"}, L"p \"\\ \\\\\""},
      {{L"p", L"\u00e4 \u20ac"}, L"p \"\u00e4 \u20ac\""},
      {{L"p", L"\u00e4\u20ac"}, L"p \u00e4\u20ac"},
      // The program name takes quotes around blanks, but its backslashes are never escapes.
      {{L"C:\\Program Files\\esptool.exe", L"-b", L"115200"},
       L"\"C:\\Program Files\\esptool.exe\" -b 115200"},
      {{L"C:\\tools\\esptool.exe"}, L"C:\\tools\\esptool.exe"},
      {{L"C:\\my tools\\", L"x"}, L"\"C:\\my tools\\\" x"},
      {{L""}, L"\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printed(c.argv));
    const std::wstring line = windows_command_line(c.argv);
    EXPECT_EQ(narrow(line), narrow(c.line));
    EXPECT_EQ(split_like_windows(line), c.argv);
  }
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  EXPECT_THROW(windows_command_line({}), std::invalid_argument);
  EXPECT_THROW(windows_command_line({L"my\"tool", L"x"}), std::invalid_argument);
  EXPECT_THROW(windows_command_line({L"\""}), std::invalid_argument);
  // A quote is fine anywhere after the program name.
  EXPECT_NO_THROW(windows_command_line({L"tool", L"\""}));
}

// Every string of up to five characters from the ones the rules care about, each next to every
// short one, so that a run of backslashes or a quote can never leak into its neighbour.
std::vector<std::wstring> all_strings(const std::wstring& alphabet, std::size_t max_size) {
  std::vector<std::wstring> out = {L""};
  for (std::size_t from = 0; from < out.size(); ++from) {
    if (out[from].size() == max_size) continue;
    for (const wchar_t c : alphabet) out.push_back(out[from] + c);
  }
  return out;
}

TEST(WindowsCommandLine, EveryArgumentSplitsBackUnchanged) {
  const std::vector<std::wstring> args = all_strings(L"a \t\"\\", 5);
  const std::vector<std::wstring> neighbours = all_strings(L" \"\\", 2);
  ASSERT_EQ(args.size(), 3906u);
  int failures = 0;
  for (const std::wstring& a : args) {
    for (const std::wstring& b : neighbours) {
      const std::vector<std::wstring> argv = {L"p", a, b, L"z"};
      if (split_like_windows(windows_command_line(argv)) != argv && ++failures <= 5)
        ADD_FAILURE() << printed(argv) << " -> "
                      << ::testing::PrintToString(narrow(windows_command_line(argv)));
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(WindowsCommandLine, EveryProgramNameSplitsBackUnchanged) {
  for (const std::wstring& name : all_strings(L"a \t\\", 5)) {
    const std::vector<std::wstring> argv = {name, L"x"};
    SCOPED_TRACE(printed(argv));
    EXPECT_EQ(split_like_windows(windows_command_line(argv)), argv);
  }
}

}  // namespace
}  // namespace flash_migration::testing
