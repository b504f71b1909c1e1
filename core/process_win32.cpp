#include <windows.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "process.h"
#include "stop.h"
#include "win32_handles.h"
#include "win32_text.h"
#include "windows_command_line.h"

namespace flash_migration {
namespace {

constexpr int CANNOT_START = 2;

// Nothing for text that is not UTF-8 or that holds a NUL, which no command line can carry.
std::optional<std::wstring> to_wide(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return utf8_to_wide(text);
}

// File-name extensions are ASCII, and Windows matches them without regard to case.
bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

bool lists_extension(const std::wstring& list, std::wstring_view extension) {
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = std::min(list.find(L';', start), list.size());
    if (same_ignoring_case(std::wstring_view(list).substr(start, end - start), extension))
      return true;
    start = end + 1;
  }
  return false;
}

bool has_extension(const std::wstring& name) {
  const std::size_t last_part = name.find_last_of(L"\\/:");
  const std::size_t dot = name.rfind(L'.');
  return dot != std::wstring::npos && (last_part == std::wstring::npos || dot > last_part);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folders that PATH lists, in order. An entry may be quoted, and a quoted one may hold a ';'.
std::vector<std::wstring> path_folders(const std::wstring& path) {
  std::vector<std::wstring> folders;
  std::wstring folder;
  bool quoted = false;
  for (const wchar_t c : path) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!folder.empty()) folders.push_back(std::move(folder));
      folder.clear();
    } else {
      folder.push_back(c);
    }
  }
  if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

// A bare name is looked for on PATH alone, as on the other platforms: the program's own and the
// working directory, which CreateProcessW would try first, stay out of it. A name without an
// extension means the .exe, as CreateProcessW itself assumes; PATHEXT may add .com after it, but
// never the scripts it also lists, which only cmd.exe runs. Only a file counts: a folder of that
// name is passed over, as a POSIX search passes over a directory (SearchPathW would take it, and
// would split a quoted folder at its ';').
std::optional<std::wstring> find_on_path(const std::wstring& name) {
  const std::vector<std::wstring> folders =
      path_folders(environment_variable(L"PATH").value_or(L""));
  std::vector<const wchar_t*> extensions = {L".exe"};
  if (lists_extension(environment_variable(L"PATHEXT").value_or(L""), L".com"))
    extensions.push_back(L".com");
  for (const wchar_t* extension : extensions) {
    const std::wstring file_name = has_extension(name) ? name : name + extension;
    for (const std::wstring& folder : folders) {
      const bool separated = folder.back() == L'\\' || folder.back() == L'/';
      const std::wstring candidate = folder + (separated ? L"" : L"\\") + file_name;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

// CreateProcessW hands a .bat or .cmd file to cmd.exe, whose own parsing of the command line
// would undo our quoting, so those never start. Windows drops trailing dots and spaces from a
// file name, so "x.bat." is x.bat and is refused as well.
bool is_batch_file(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return true;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return true;
  full.resize(n);
  while (!full.empty() && (full.back() == L'.' || full.back() == L' ')) full.pop_back();
  if (full.size() < 4) return false;
  const std::wstring_view ending = std::wstring_view(full).substr(full.size() - 4);
  return same_ignoring_case(ending, L".bat") || same_ignoring_case(ending, L".cmd");
}

// The file to start, or nothing with `why` set to the reason there is none.
std::optional<std::wstring> program_file(const std::wstring& program, std::string& why) {
  std::optional<std::wstring> file;
  if (program.find_first_of(L"\\/:") == std::wstring::npos) {
    file = find_on_path(program);
    if (!file) why = "not found on PATH";
  } else {
    const std::wstring candidate = has_extension(program) ? program : program + L".exe";
    if (is_file(candidate)) file = candidate;
    if (!file) why = "no such program file";
  }
  if (file && is_batch_file(*file)) {
    why = "a batch file, which only cmd.exe runs, is never started";
    return std::nullopt;
  }
  return file;
}

LaunchResult not_started(std::string why) { return {CANNOT_START, std::move(why)}; }

// The system's words for the calling thread's last error.
std::string last_error() { return win32_error_text(GetLastError()); }

}  // namespace

LaunchResult launch_process(const std::vector<std::string>& argv, bool silent) {
  if (argv.empty() || argv[0].empty()) return not_started("no program named");
  std::vector<std::wstring> wide_argv;
  for (const std::string& a : argv) {
    auto wide = to_wide(a);
    if (!wide) return not_started("an argument is not UTF-8 text or holds a NUL");
    wide_argv.push_back(std::move(*wide));
  }
  std::string why;
  const std::optional<std::wstring> file = program_file(wide_argv[0], why);
  if (!file) return not_started(why);
  std::wstring command_line;
  try {
    command_line = windows_command_line(wide_argv);
  } catch (const std::invalid_argument& e) {
    return not_started(e.what());
  }

  const Handle input(open_null_device(GENERIC_READ));
  if (!input.valid()) return not_started(last_error());
  const Handle null_output(open_null_device(GENERIC_WRITE));
  const Handle out_copy(silent ? nullptr : inheritable_copy(STD_OUTPUT_HANDLE));
  const Handle err_copy(silent ? nullptr : inheritable_copy(STD_ERROR_HANDLE));
  if (!null_output.valid() || out_copy.get() == INVALID_HANDLE_VALUE ||
      err_copy.get() == INVALID_HANDLE_VALUE)
    return not_started(last_error());
  // Where we have no handle of our own, our output goes nowhere, and so does the child's: the
  // null device, rather than no handle at all, which some programs fail on.
  const HANDLE out = out_copy.get() ? out_copy.get() : null_output.get();
  const HANDLE err = err_copy.get() ? err_copy.get() : null_output.get();

  ChildStartup startup(input.get(), out, err);
  if (!startup.info()) return not_started(last_error());
  // Started from the desktop program, which has no console, a console tool would open a window
  // of its own; its output goes nowhere then, just as the program's own does.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
  if (!GetConsoleWindow()) flags |= CREATE_NO_WINDOW;

  // A stop that came before the tool could start keeps it from starting; one that comes later
  // reaches the tool through the console it shares with us.
  ChildStart start;
  if (start.stop_requested()) return not_started("the run was asked to stop");
  // The file is named outright, so CreateProcessW does no search of its own, and the command line
  // still carries argv[0] as given.
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(file->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, startup.info(), &child))
    return not_started(last_error());
  const Handle process(child.hProcess);
  const Handle thread(child.hThread);

  DWORD status = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &status))
    return {CANNOT_START, {}};
  // Windows has no signals: a crashed child ends with an NTSTATUS code such as 0xC0000005,
  // which stays non-zero as an int.
  return {static_cast<int>(status), {}};
}

}  // namespace flash_migration
