#include <windows.h>  // first: the other Windows headers build on it

#include <algorithm>
#include <cwctype>
#include <random>
#include <stdexcept>
#include <utility>

#include "files.h"
#include "run_program.h"
#include "win32_handles.h"
#include "win32_text.h"
#include "windows_command_line.h"

namespace flash_migration::testing {
namespace {

using flash_migration::Handle;

std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + flash_migration::win32_error_text(GetLastError()));
}

std::wstring wide(const std::string& text) {
  std::optional<std::wstring> converted = flash_migration::utf8_to_wide(text);
  if (!converted) throw std::invalid_argument("not UTF-8: " + text);
  return *converted;
}

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// How often a start that failed before the child began is tried, and the pause after the first
// such failure; each pause is longer than the one before.
constexpr int kStartTries = 5;
constexpr DWORD kStartPauseMs = 250;

std::runtime_error start_failure(const std::string& program, DWORD error, int tries) {
  std::string why = flash_migration::win32_error_text(error) + " (error " + std::to_string(error);
  if (tries > 1)
    why +=
        ", " + std::to_string(tries) + " tries: under Wine, each new process ended before it began";
  return std::runtime_error("cannot start " + program + ": " + why + ")");
}

// Windows matches variable names without regard to case.
std::wstring upper(std::wstring_view name) {
  std::wstring out(name);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// The search starts at index 1, so "=C:=C:\dir" gives "=C:" and "PATH=x" gives "PATH".
std::wstring name_of(const std::wstring& entry) {
  // An entry such as "=C:=C:\dir" (a drive's working directory) has its name after the first '='.
  return entry.substr(0, entry.find(L'=', 1));
}

// Our environment with the changes applied, as the block CreateProcessW takes: sorted by name,
// each entry ended by a NUL, and one more NUL at the end.
std::wstring child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::wstring> env;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-ended strings closed by an empty one; each step passes one string
    // and its NUL.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) env.emplace_back(e);
    FreeEnvironmentStringsW(block);
  }
  for (const EnvChange& change : changes) {
    const std::wstring name = upper(wide(change.name));
    // A change to PATH also removes an entry spelled Path, so the child does not get both. The new
    // entry keeps the spelling the test gave.
    std::erase_if(env, [&](const std::wstring& entry) { return upper(name_of(entry)) == name; });
    if (change.value) env.push_back(wide(change.name) + L"=" + wide(*change.value));
  }
  std::stable_sort(env.begin(), env.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(name_of(a)) < upper(name_of(b));
  });
  std::wstring block;
  for (const std::wstring& entry : env) block += entry + L'\0';
  return block + L'\0';
}

// A new, empty file below temp_root(), opened as `access` and inheritable, with its path.
std::pair<Handle, std::string> temp_file(const char* stream, DWORD access) {
  std::random_device random;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string path =
        temp_root() + "\\fm-" + stream + "-" + std::to_string(random()) + ".txt";
    // CREATE_NEW fails when the name is taken, and that error alone leads to another random name.
    // Without read sharing, out_so_far could not open the file while the child still writes;
    // delete sharing lets the input file be deleted while it is open.
    Handle file(CreateFileW(wide(path).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) return {std::move(file), path};
    if (GetLastError() != ERROR_FILE_EXISTS) throw system_error("cannot make " + path);
  }
  throw std::runtime_error("cannot make a capture file below " + temp_root());
}

// "C:\x", "\x" and "/x" are not relative, "bin\x" is. Fewer than two characters count as relative.
bool is_relative(const std::string& path) {
  return path.size() < 2 || (path[1] != ':' && path[0] != '\\' && path[0] != '/');
}

}  // namespace

RunningProgram::~RunningProgram() {
  // 137 is 128 + 9, the status a POSIX child killed by SIGKILL would have. An unreaped child is
  // ended even with kill_group_on_exit_ off, because the wait on the next line has no limit.
  if (group_ != -1 && (kill_group_on_exit_ || !result_)) TerminateJobObject(handle(group_), 137);
  if (wait_handle_ != -1 && !result_) WaitForSingleObject(handle(wait_handle_), INFINITE);
  if (wait_handle_ != -1) CloseHandle(handle(wait_handle_));
  if (group_ != -1) CloseHandle(handle(group_));
  if (!out_path_.empty()) DeleteFileW(wide(out_path_).c_str());
  if (!err_path_.empty()) DeleteFileW(wide(err_path_).c_str());
}

std::optional<RunResult> RunningProgram::wait_for(std::chrono::milliseconds limit) {
  if (result_) return result_;
  // The clamp keeps a negative limit from becoming a huge DWORD, and a very long one from reaching
  // INFINITE, 0xffffffff.
  const DWORD waited =
      WaitForSingleObject(handle(wait_handle_),
                          static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, 0x7fffffff)));
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  DWORD status = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(handle(wait_handle_), &status))
    throw system_error("waiting for the child");
  return reaped(static_cast<int>(status));
}

RunResult RunningProgram::wait() {
  if (result_) return *result_;
  DWORD status = 0;
  if (WaitForSingleObject(handle(wait_handle_), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(handle(wait_handle_), &status))
    throw system_error("waiting for the child");
  return *reaped(static_cast<int>(status));
}

void RunningProgram::signal(int sig) {
  // The child gets no signal it could handle; it is ended outright, with 128 + sig as its exit
  // code, so 15 reads as 143.
  if (wait_handle_ != -1 && !result_) TerminateProcess(handle(wait_handle_), 128 + sig);
}

void RunningProgram::signal_group(int sig) {
  // result_ is not asked: the job lasts while our handle to it is open, so processes the child
  // left behind can still be ended after it was reaped.
  if (group_ != -1) TerminateJobObject(handle(group_), 128 + sig);
}

RunningProgram start_program(const RunOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("start_program: empty argv");
  auto [out, out_path] = temp_file("out", GENERIC_WRITE);
  auto [err, err_path] = temp_file("err", GENERIC_WRITE);
  // Owned by the object from here on, so the files go away whatever happens next.
  RunningProgram guard(-1, -1, out_path, err_path);

  // Deleted once the child holds it open; Windows removes it when the last handle goes.
  Handle input;
  if (options.stdin_handle != 0) {
    // The test's own; it stays the test's to close.
  } else if (options.stdin_text) {
    auto [file, path] = temp_file("in", GENERIC_READ | GENERIC_WRITE);
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(options.stdin_text->size());
    const bool ok = WriteFile(file.get(), options.stdin_text->data(), size, &written, nullptr) &&
                    written == size && SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == 0;
    DeleteFileW(wide(path).c_str());
    if (!ok) throw system_error("cannot write the standard input file " + path);
    input = std::move(file);
  } else {
    input = Handle(flash_migration::open_null_device(GENERIC_READ));
  }
  const Handle null_output(flash_migration::open_null_device(GENERIC_WRITE));
  const HANDLE child_in = options.stdin_handle != 0 ? handle(options.stdin_handle) : input.get();
  if (child_in == nullptr || child_in == INVALID_HANDLE_VALUE || !null_output.valid())
    throw system_error("cannot open the null device");
  const HANDLE child_out = options.null_stdout ? null_output.get() : out.get();
  const HANDLE child_err = options.null_stderr ? null_output.get() : err.get();

  // Only the three standard handles reach the child, and those the test names.
  std::vector<HANDLE> also;
  for (const std::intptr_t h : options.inherit) also.push_back(handle(h));
  flash_migration::ChildStartup startup(child_in, child_out, child_err, also);
  if (!startup.info()) throw system_error("cannot name the handles the child inherits");

  std::vector<std::wstring> argv;
  for (const std::string& a : options.argv) argv.push_back(wide(a));
  const std::wstring command_line = flash_migration::windows_command_line(argv);
  const std::string program = is_relative(options.argv[0]) && !options.cwd.empty()
                                  ? options.cwd + "\\" + options.argv[0]
                                  : options.argv[0];
  std::wstring env = child_environment(options.env);
  const std::wstring cwd = wide(options.cwd);
  // Owned by `guard` until `running` takes it over.
  guard.group_ = reinterpret_cast<std::intptr_t>(CreateJobObjectW(nullptr, nullptr));
  if (guard.group_ == 0) {
    guard.group_ = -1;
    throw system_error("CreateJobObjectW");
  }

  PROCESS_INFORMATION child{};
  auto started = std::chrono::steady_clock::now();
  for (int tries = 1;; ++tries) {
    // CreateProcessW may write into the command line it is given.
    std::wstring line = command_line;
    started = std::chrono::steady_clock::now();
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       env.data(), options.cwd.empty() ? nullptr : cwd.c_str(), startup.info(),
                       &child))
      break;
    const DWORD error = GetLastError();
    // Wine on a loaded machine: the new process ended before it began (its loader could not
    // start), which nothing of the test caused and nothing of it saw; a moment later it starts.
    if (error != ERROR_INTERNAL_ERROR || tries == kStartTries)
      throw start_failure(options.argv[0], error, tries);
    Sleep(kStartPauseMs * tries);
  }
  const Handle thread(child.hThread);
  guard.wait_handle_ = reinterpret_cast<std::intptr_t>(child.hProcess);
  if (!AssignProcessToJobObject(handle(guard.group_), child.hProcess)) {
    const std::runtime_error error =
        system_error("cannot put " + options.argv[0] + " in a job object");
    TerminateProcess(child.hProcess, 1);
    throw error;
  }
  ResumeThread(thread.get());

  RunningProgram running(static_cast<pid_t>(child.dwProcessId),
                         std::exchange(guard.wait_handle_, -1), std::move(out_path),
                         std::move(err_path));
  running.group_ = std::exchange(guard.group_, -1);
  running.started_ = started;
  guard.out_path_.clear();
  guard.err_path_.clear();
  return running;
}

bool process_running(pid_t pid) {
  // The right to wait is enough here. A process handle becomes signalled when the process ends, so
  // a wait of zero that times out means it still runs.
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace flash_migration::testing
