// The program's side of a package on Windows. The launcher names an inherited pipe handle in the
// variable, by its value; a handle cannot be inherited by accident the way a variable can.
#include <windows.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "executable_path.h"
#include "handoff.h"
#include "package_format.h"
#include "package_start.h"
#include "package_start_internal.h"
#include "win32_handles.h"
#include "win32_security.h"
#include "win32_text.h"

namespace flash_migration {
namespace {

// Windows keeps the environment twice: its own, which children inherit, and the C runtime's
// copy, which getenv reads. Both lose the variable.
void remove_variable(const wchar_t* name) {
  SetEnvironmentVariableW(name, nullptr);
  _wputenv_s(name, L"");
}

// Reads the pipe to its end (the launcher closed its end before the program started), or gives up
// past the longest message.
bool read_all(HANDLE pipe, std::string& out) {
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, sizeof buffer, &n, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE;
    if (n == 0) return true;
    out.append(buffer, n);
    if (out.size() > MAX_HANDOFF_SIZE) return false;
  }
}

bool is_standard_handle(HANDLE h) {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (GetStdHandle(which) == h) return true;
  }
  return false;
}

// Where Windows resolves `path` to, compared without regard to case as Windows compares names;
// nullopt when it cannot be opened.
std::optional<std::wstring> resolved(const std::string& path) {
  try {
    const Handle h(CreateFileW(extended_path(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return std::nullopt;
    std::optional<std::wstring> wide = utf8_to_wide(final_path(h.get()));
    if (wide) CharUpperBuffW(wide->data(), static_cast<DWORD>(wide->size()));
    return wide;
  } catch (const PackageError&) {
    return std::nullopt;
  }
}

bool private_to_user(const std::string& dir) {
  try {
    const std::wstring path = extended_path(dir);
    const Handle h = open_without_following(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!h.valid()) return false;
    return is_private_folder(h.get(), path);
  } catch (const PackageError&) {
    return false;
  }
}

// Without a launcher: the MSI and the zip lay the program out beside the vendor's esptool.exe,
// images and settings, and that folder is where it is installed. Whoever may change that folder
// may already change the program itself and the DLLs Windows loads from beside it, so the tool
// found there is trusted no less than they are. Only a file counts, not a folder of that name.
PackageStart installed_start() {
  PackageStart start;
  try {
    const std::string executable = running_executable_path();
    const std::string::size_type slash = executable.find_last_of("\\/");
    if (slash == std::string::npos) return start;
    const std::string dir = executable.substr(0, slash);
    const DWORD attributes = GetFileAttributesW(extended_path(dir + "\\esptool.exe").c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      start.installed_dir = dir;
  } catch (const std::exception&) {
    // nowhere to be found: a plain program, which looks for esptool on PATH
  }
  return start;
}

}  // namespace

PackageStart take_package_start() {
  const std::wstring name = utf8_to_wide(HANDOFF_VARIABLE).value_or(L"");
  const std::optional<std::wstring> value = environment_variable(name.c_str());
  if (!value) return installed_start();
  remove_variable(name.c_str());

  const std::string text = wide_to_utf8(*value).value_or(std::string());
  std::uintptr_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  const HANDLE pipe = reinterpret_cast<HANDLE>(number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number == 0 ||
      is_standard_handle(pipe)) {
    return refused_start(std::string(HANDOFF_VARIABLE) + " does not name a handle");
  }
  if (GetFileType(pipe) != FILE_TYPE_PIPE) {
    return refused_start(std::string(HANDOFF_VARIABLE) + " does not name the launcher's pipe");
  }
  std::string message;
  const bool whole = read_all(pipe, message);
  CloseHandle(pipe);
  const std::optional<Handoff> handoff = whole ? decode_handoff(message) : std::nullopt;
  if (!handoff) return refused_start("its launcher's message cannot be read");

  // The launcher puts the program into the runtime folder of the unpack directory; a message
  // naming any other directory is not from this program's launcher.
  std::string executable;
  try {
    executable = running_executable_path();
  } catch (const std::exception&) {
    return refused_start("it cannot tell where it lies");
  }
  const std::size_t cut = executable.find_last_of('\\');
  const std::optional<std::wstring> program_dir =
      cut == std::string::npos ? std::nullopt : resolved(executable.substr(0, cut));
  const std::optional<std::wstring> runtime =
      resolved(handoff->bundle_dir + "\\" + std::string(RUNTIME_FOLDER));
  if (!program_dir || !runtime || *program_dir != *runtime) {
    return refused_start("it does not lie in the package's unpack directory");
  }
  if (!private_to_user(handoff->bundle_dir)) {
    return refused_start("the package's unpack directory is not private to this user");
  }

  return packaged_start(*handoff);
}

}  // namespace flash_migration
