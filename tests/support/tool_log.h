// Reads the log that the stand-in esptool appends to, one JSON line per call, into records.
//
// Thread-safety: plain functions over a file; call them once the calls of interest have ended.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TOOL_LOG_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TOOL_LOG_H_

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

namespace flash_migration::testing {

// One call of the stand-in tool as it saw itself.
struct ToolCall {
  std::vector<std::string> args;  // argv[1..]
  std::string argv0;
  std::string exe_dir;  // directory of its executable, as the system reports it
  std::string
      exe_dir_mode;  // that directory's permission bits in octal, e.g. "0700"; "" on Windows
  bool exe_dir_owned = false;
  std::string stdin_kind;   // "null" or "other"
  std::string stdout_kind;  // "null", "file", "pipe", "tty" or "other"
  std::string stderr_kind;  // likewise
  std::string cwd;
  std::string signals_blocked;  // as SigBlk in /proc/PID/status, "0000000000000000" for none;
                                // "" on Windows
  // With ESPTOOL_STANDIN_COUNT_VARIABLE set: how often that variable is set in the tool's own
  // environment, and in the one its parent started with; -1 when not asked or not known.
  int variable_own = -1;
  int variable_parent = -1;
};

// Every call logged at `path`, in order; empty when the file does not exist. Throws
// std::runtime_error on a line that is not a call record.
std::vector<ToolCall> read_tool_log(const std::string& path);

// The pid that a `pidfile <path> ...` script line made the stand-in write to `path`, or 0 while
// there is none yet. The stand-in writes the file whole, so a pid is never read half written.
pid_t read_tool_pid(const std::string& path);

// The signals that the stand-in started by `pidfile <pidfile> ...` has received so far, one
// number each, in the order they came (it appends them to `<pidfile>.signals`); empty while none.
std::vector<std::string> read_tool_signals(const std::string& pidfile);

// For readable test failures.
std::ostream& operator<<(std::ostream& os, const ToolCall& call);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TOOL_LOG_H_
