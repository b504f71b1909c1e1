// What the stand-in esptool asks of the operating system, one source per platform: its arguments
// and environment as UTF-8, what its standard streams are, where it lives and runs, the log it
// appends to under a lock, the pid file, and the stop signals of `signal` and `linger` script
// lines (POSIX only: Windows has no signals, and there those lines are refused as faults).
//
// Thread-safety: the stand-in has one thread; so do these.
#ifndef FLASH_MIGRATION_TESTS_STANDINS_ESPTOOL_STANDIN_PLATFORM_H_
#define FLASH_MIGRATION_TESTS_STANDINS_ESPTOOL_STANDIN_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace flash_migration::testing {

// Ends the call with the stand-in's own fault status and `what` on standard error (the main
// source's).
[[noreturn]] void fault(const std::string& what);

// argv[0] and the arguments, as UTF-8 texts.
std::vector<std::string> arguments(int argc, char** argv);
// The variable's value as UTF-8, or nullopt when it is not set or empty.
std::optional<std::string> env(const char* name);

// What standard stream `fd` (0, 1 or 2) is connected to: "null", "file", "pipe", "tty" or "other";
// for standard input only "null" or "other".
std::string stream_kind(int fd, bool input);
// The directory of our own executable, as the system reports it.
std::string self_dir();
// The working directory, or "" when it cannot be told.
std::string current_dir();

// The signals blocked as the call started, as /proc/self/status gives them (SigBlk: 16
// hexadecimal digits, "0000000000000000" for none); "" where there are no signals (Windows).
std::string blocked_signals();

// How often the variable `name` is set: in our own environment, and in the one our parent process
// started with (POSIX: /proc/PPID/environ); -1 where that cannot be told (the parent's on
// Windows, which does not show it).
struct VariableCount {
  int own = -1;
  int parent = -1;
};
VariableCount count_variable(const std::string& name);

struct DirInfo {
  std::string mode;    // permission bits in octal, e.g. "0700"; "" where there are none (Windows)
  bool owned = false;  // whether we own it
};
DirInfo dir_info(const std::string& dir);

// Appends `line` to the log at `path` and gives how many lines it held before, the two under one
// lock, should two calls ever overlap.
std::size_t append_to_log(const std::string& path, const std::string& line);
// Writes our process id to `path` whole (under a temporary name, then renamed).
void write_pidfile(const std::string& path);

// Holds the stop signals (SIGINT, SIGTERM, SIGHUP) back from now on, so that none is missed and
// none ends the call.
void hold_stop_signals();
// Takes the next held stop signal, waiting for it at most `limit` (with no limit when nullopt);
// gives its number, or 0 when none came in time.
int take_stop_signal(std::optional<std::chrono::nanoseconds> limit);
// Ends the call as signal `sig` does.
[[noreturn]] void raise_signal(int sig);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_STANDINS_ESPTOOL_STANDIN_PLATFORM_H_
