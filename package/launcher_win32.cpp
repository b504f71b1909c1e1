// The Windows launcher. Windows has no signals: Ctrl-C, Ctrl-Break and the closing of the console
// window reach every process in the console, the program among them, which handles them itself.
// The launcher only has to outlive the program long enough to remove the unpack directory, so its
// console handler waits for that instead of ending the launcher.
#include <windows.h>  // first: the other Windows headers build on it

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "console_close_grace_win32.h"
#include "executable_path.h"
#include "handoff.h"
#include "launcher.h"
#include "launcher_internal.h"
#include "unpack.h"
#include "win32_handles.h"
#include "win32_text.h"
#include "windows_command_line.h"

namespace flash_migration {
namespace {

// How a process that Ctrl-C or Ctrl-Break ended exits; the launcher ends so as well when one of
// them comes before the program has started.
constexpr DWORD kStoppedByConsole = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::atomic<DWORD> g_event{0};  // the console event received, plus one; 0 for none
HANDLE g_done = nullptr;        // set once the directory is gone, or no longer the question

BOOL WINAPI on_console_event(DWORD event) {
  g_event.store(event + 1);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, logging off, shutting down: Windows ends the launcher when this handler
  // returns, so it returns only once the main thread has seen the program end and removed the
  // directory.
  if (g_done != nullptr) WaitForSingleObject(g_done, CONSOLE_CLOSE_GRACE_MS);
  return TRUE;
}

bool stopped() { return g_event.load() != 0; }

// The launcher's own command line as Windows gave it, for the program: passed on as it stands, it
// splits there into exactly the arguments the launcher was given, its argv[0] (the package's path
// as it was started) included; main's argv is in the ANSI code page, which cannot hold every name.
// Not split here, which would need shell32.dll, whose loading alone costs a start tens of
// milliseconds.
std::wstring own_command_line(const std::wstring& program) {
  const wchar_t* own = GetCommandLineW();
  if (own != nullptr && *own != L'\0') return own;
  return windows_command_line({program});
}

std::string folder_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? path : path.substr(0, cut);
}

struct Started {
  DWORD exit_code = 0;
  bool stopped_first = false;  // a console event came before the program could start
  std::string failure;         // set when the program could not be started
};

// Starts the unpacked program, hands it the message, and waits for it to end.
Started start_and_wait(const UnpackedPackage& unpacked, const std::string& package) {
  Started result;
  // Only the reading end reaches the program. The message is short enough for the pipe's buffer,
  // so it is written whole and the writing end closed before the program starts.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) {
    result.failure = "cannot make a pipe: " + win32_error_text(GetLastError());
    return result;
  }
  const Handle reading(read_raw);
  Handle writing(write_raw);
  const std::string message = encode_handoff({folder_of(package), unpacked.dir});
  DWORD written = 0;
  const bool whole = WriteFile(writing.get(), message.data(), static_cast<DWORD>(message.size()),
                               &written, nullptr) &&
                     written == message.size();
  writing.reset();
  if (!whole) {
    result.failure = "cannot hand the package over: " + win32_error_text(GetLastError());
    return result;
  }

  const std::string program = unpacked.dir + "\\" + unpacked.program;
  const std::optional<std::wstring> wide_program = utf8_to_wide(program);
  std::wstring command_line;
  try {
    command_line = own_command_line(wide_program.value_or(L"flash_migration"));
  } catch (const std::invalid_argument&) {
    result.failure = "cannot pass on the arguments it was given";
    return result;
  }
  const std::wstring handle_value =
      std::to_wstring(reinterpret_cast<std::uintptr_t>(reading.get()));
  const std::optional<std::wstring> variable = utf8_to_wide(HANDOFF_VARIABLE);
  if (!wide_program || !variable ||
      !SetEnvironmentVariableW(variable->c_str(), handle_value.c_str())) {
    result.failure = "cannot hand the package over: " + win32_error_text(GetLastError());
    return result;
  }

  // The program gets the pipe, the unpack folder's lock and the launcher's own standard handles,
  // and nothing else the launcher may hold.
  const Handle input(inheritable_copy(STD_INPUT_HANDLE));
  const Handle output(inheritable_copy(STD_OUTPUT_HANDLE));
  const Handle error(inheritable_copy(STD_ERROR_HANDLE));
  const Handle null_input(open_null_device(GENERIC_READ));
  const Handle null_output(open_null_device(GENERIC_WRITE));
  for (const Handle* h : {&input, &output, &error}) {
    if (h->get() == INVALID_HANDLE_VALUE) {
      result.failure = "cannot pass on its standard handles: " + win32_error_text(GetLastError());
      return result;
    }
  }
  // Where the launcher has no standard handle (no console), the program's goes nowhere.
  const HANDLE lock = unpacked.lock ? reinterpret_cast<HANDLE>(unpacked.lock->native()) : nullptr;
  ChildStartup startup(input.get() ? input.get() : null_input.get(),
                       output.get() ? output.get() : null_output.get(),
                       error.get() ? error.get() : null_output.get(), {reading.get(), lock});
  if (!startup.info()) {
    result.failure =
        "cannot start the package's program " + program + ": " + win32_error_text(GetLastError());
    return result;
  }

  if (stopped()) {
    result.stopped_first = true;
    return result;
  }
  // Suspended until the launcher has looked once more for a console event: one that came while
  // the program was being made did not reach it.
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(wide_program->c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                      startup.info(), &child)) {
    result.failure =
        "cannot start the package's program " + program + ": " + win32_error_text(GetLastError());
    return result;
  }
  const Handle process(child.hProcess);
  const Handle thread(child.hThread);
  if (stopped()) {
    TerminateProcess(process.get(), kStoppedByConsole);
    WaitForSingleObject(process.get(), INFINITE);
    result.stopped_first = true;
    return result;
  }
  ResumeThread(thread.get());
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &result.exit_code)) {
    result.failure = "lost the package's program: " + win32_error_text(GetLastError());
  }
  return result;
}

}  // namespace

int run_package(int /*argc*/, char** /*argv*/,
                const std::function<void(const StartRefusal& refusal)>& also_tell) {
  const Refusal refuse(also_tell);
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // Whatever the outcome, a handler waiting for the removal may let the launcher end.
  struct Done {
    ~Done() { SetEvent(g_done); }
  } done;

  OwnPackage own = unpack_own_package([] { return stopped(); });
  if (own.stopped) return static_cast<int>(kStoppedByConsole);
  if (own.refusal) return refuse(*own.refusal);
  const UnpackedPackage& unpacked = *own.unpacked;

  const Started started = start_and_wait(unpacked, own.package);
  remove_unpacked(unpacked);
  if (started.stopped_first) return static_cast<int>(kStoppedByConsole);
  if (!started.failure.empty())
    return refuse(PackageError(started.failure, RefusalCause::kThisSystem));
  // An exit code past INT_MAX, such as an NTSTATUS, comes back whole: Windows takes the int's bits.
  return static_cast<int>(started.exit_code);
}

}  // namespace flash_migration
