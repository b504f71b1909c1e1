#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "console_close_grace_win32.h"
#include "stop.h"
#include "stop_request.h"

// Windows has no termination signals; its console sends events to every program attached to it:
// Ctrl-C, Ctrl-Break and the closing of the console window (or the end of the session). The
// console program takes them as the stops they are: Ctrl-C and Ctrl-Break as SIGINT and SIGBREAK,
// a closing console as SIGTERM. The tool, attached to the same console, gets each event itself,
// so nothing needs to be passed on to it; the run waits for it as on the other platforms.

namespace flash_migration {
namespace {

// Set once the console entry is done with a stop, so that a closing console, which ends the
// process as soon as its handler returns, still lets the run end first.
HANDLE run_over = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  int sig = 0;
  switch (event) {
    case CTRL_C_EVENT:
      sig = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      sig = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  record_stop_request(sig);
  // Windows gives a closing console a few seconds: spend them waiting for the run to end.
  if (sig == SIGTERM && run_over != nullptr) WaitForSingleObject(run_over, CONSOLE_CLOSE_GRACE_MS);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  stop_request.store(0);
  if (run_over == nullptr) run_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(run_over);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  stop_request.store(0);
  if (run_over != nullptr) SetEvent(run_over);
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGTERM:
      return "the console's closing";
    default:
      return "signal " + std::to_string(signal);
  }
}

int end_by_signal(int signal) {
  std::fflush(nullptr);
  // Windows has no death by a signal to show; the status says which stop it was, as a shell on
  // the other platforms would show it.
  return 128 + signal;
}

// The tool gets the console's events itself, so a child needs no record; only a stop that came
// before it could start keeps it from starting.
ChildStart::ChildStart() = default;
ChildStart::~ChildStart() = default;
bool ChildStart::stop_requested() const { return stop_request.load() != 0; }
void ChildStart::started(long) {}
void child_ended() {}

}  // namespace flash_migration
