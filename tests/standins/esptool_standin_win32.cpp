#include <windows.h>  // first: the other Windows headers build on it

#include <aclapi.h>
#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "esptool_standin_platform.h"
#include "win32_handles.h"
#include "win32_text.h"

using flash_migration::Handle;
using flash_migration::utf8_to_wide;
using flash_migration::wide_to_utf8;

namespace flash_migration::testing {
namespace {

std::string utf8(std::wstring_view text) {
  std::optional<std::string> converted = wide_to_utf8(text);
  if (!converted) fault("a text of the system is not valid UTF-16");
  return *converted;
}

std::wstring wide(const std::string& text) {
  std::optional<std::wstring> converted = utf8_to_wide(text);
  if (!converted) fault("not UTF-8: " + text);
  return *converted;
}

std::string last_error(const std::string& what) {
  return what + ": " + flash_migration::win32_error_text(GetLastError());
}

}  // namespace

// The C runtime's argv is in the ANSI code page, which cannot hold every file name: the wide
// command line, split as the C runtime splits it, is what the launcher sent.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) fault(last_error("CommandLineToArgvW"));
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(utf8(args[i]));
  LocalFree(args);
  return out;
}

std::optional<std::string> env(const char* name) {
  const std::optional<std::wstring> value =
      flash_migration::environment_variable(wide(name).c_str());
  if (!value || value->empty()) return std::nullopt;
  return utf8(*value);
}

// The null device is the one character device that is not a console a test ever gives us.
std::string stream_kind(int fd, bool input) {
  static const DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  const HANDLE h = GetStdHandle(kWhich[fd]);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "other";
  DWORD console_mode = 0;
  const bool console = GetConsoleMode(h, &console_mode);
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR && !console) return "null";
  if (input) return "other";
  if (console) return "tty";
  if (type == FILE_TYPE_DISK) return "file";
  if (type == FILE_TYPE_PIPE) return "pipe";
  return "other";
}

std::string self_dir() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) fault(last_error("GetModuleFileNameW"));
    if (n < buf.size()) {
      const std::string exe = utf8(std::wstring_view(buf.data(), n));
      return exe.substr(0, exe.rfind('\\'));
    }
    buf.resize(buf.size() * 2);
  }
}

std::string current_dir() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return "";
  dir.resize(got);
  return utf8(dir);
}

// Windows keeps no permission bits; whether the folder is ours is its owner's SID against ours.
std::string blocked_signals() { return ""; }

// Windows keeps one value for a name.
VariableCount count_variable(const std::string& name) { return {env(name.c_str()) ? 1 : 0, -1}; }

DirInfo dir_info(const std::string& dir) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD rc =
      GetNamedSecurityInfoW(wide(dir).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    fault(last_error("GetNamedSecurityInfoW " + dir));
  }
  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle))
    fault(last_error("OpenProcessToken"));
  const Handle token(token_handle);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
    fault(last_error("GetTokenInformation"));
  const bool owned = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  LocalFree(descriptor);
  return {"", owned};
}

std::size_t append_to_log(const std::string& path, const std::string& line) {
  const Handle log(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log.valid()) fault(last_error("open log " + path));
  OVERLAPPED whole{};
  if (!LockFileEx(log.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    fault(last_error("lock log"));
  std::size_t lines = 0;
  char buf[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(log.get(), buf, sizeof buf, &n, nullptr)) fault(last_error("read log"));
    if (n == 0) break;
    for (DWORD i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  // Read to its end, so the file pointer is where the line goes.
  DWORD written = 0;
  if (!WriteFile(log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    fault(last_error("write log"));
  UnlockFileEx(log.get(), 0, MAXDWORD, MAXDWORD, &whole);
  return lines;
}

void write_pidfile(const std::string& path) {
  const std::wstring tmp = wide(path + ".tmp");
  {
    const Handle out(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    if (!out.valid() ||
        !WriteFile(out.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size())
      fault(last_error("cannot write pid file " + path + ".tmp"));
  }
  if (!MoveFileExW(tmp.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING))
    fault(last_error("cannot rename pid file to " + path));
}

// Windows has no signals to hold, wait for or end by: a script that needs them is a fault here.
void hold_stop_signals() { fault("a linger line needs POSIX signals"); }

int take_stop_signal(std::optional<std::chrono::nanoseconds>) {
  fault("a linger line needs POSIX signals");
}

[[noreturn]] void raise_signal(int sig) {
  fault("signal " + std::to_string(sig) + " needs POSIX signals");
}

}  // namespace flash_migration::testing
