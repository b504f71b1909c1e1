// Built here: Windows splits a command line (CommandLineToArgvW) but has no call that joins one.
#include "windows_command_line.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace flash_migration {
namespace {

// Space and tab split arguments; newline and vertical tab are quoted too, as some parsers
// (older C runtimes among them) split on them as well.
constexpr wchar_t kBlanks[] = L" \t\n\v";

// The program name ends at the first blank, or at the closing quote when it opens with one;
// backslashes inside it are plain characters.
void append_program_name(const std::wstring& name, std::wstring& out) {
  if (name.find(L'"') != std::wstring::npos)
    throw std::invalid_argument("a program name cannot hold a double quote");
  const bool quote = name.empty() || name.find_first_of(kBlanks) != std::wstring::npos;
  if (quote) out += L'"';
  out += name;
  if (quote) out += L'"';
}

// Backslashes are literal unless they run into a double quote: then 2n of them give n, and 2n+1
// give n and a literal quote. So a run is doubled before any quote, ours or the argument's.
void append_argument(const std::wstring& arg, std::wstring& out) {
  if (!arg.empty() && arg.find_first_of(kBlanks) == std::wstring::npos &&
      arg.find(L'"') == std::wstring::npos) {
    out += arg;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: a trailing run must not escape it.
  out.append(2 * backslashes, L'\\');
  out += L'"';
}

}  // namespace

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
  if (argv.empty()) throw std::invalid_argument("a command line needs a program name");
  std::wstring line;
  append_program_name(argv[0], line);
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += L' ';
    append_argument(argv[i], line);
  }
  return line;
}

}  // namespace flash_migration
