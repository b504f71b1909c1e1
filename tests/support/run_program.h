// Runs a program as a test needs it: from an argument vector (no shell), in a given
// working directory, with chosen changes to our environment, standard input on the null device or
// a file of given text, and standard output and error captured separately into files (so the child
// sees "file" streams), or sent to the null device.
//
// run_program() waits for the child; start_program() hands back a RunningProgram for tests that
// must watch, signal or time a child. Each child leads a process group of its own. When a
// RunningProgram goes away, whatever is left in that group (the child if it still runs, or tools
// it started and left behind) is killed and the child reaped, so a failing test leaves no process
// behind. run_program() leaves such leftovers alone: a test may want to find them still running.
//
// Thread-safety: none needed beyond the usual; each call or object owns its child and files.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_RUN_PROGRAM_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flash_migration::testing {

// Sets `name` to `value`, or removes it from the child's environment when `value` is nullopt.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct RunOptions {
  // argv[0] is the program's path, never looked up on PATH; a relative one is taken from `cwd`.
  std::vector<std::string> argv = {};
  std::string cwd = {};             // empty: ours
  std::vector<EnvChange> env = {};  // applied in order over our own environment
  // Send the stream to the null device instead of capturing it.
  bool null_stdout = false;
  bool null_stderr = false;
  // Standard input reads this text from a file instead of the null device: a child that passes
  // its own input on would then show.
  std::optional<std::string> stdin_text = {};
  // POSIX: standard streams (0, 1, 2) that the child starts with closed, as `<&-` leaves them.
  std::vector<int> closed = {};
  // POSIX: the child inherits no descriptor of ours beyond its standard streams (whatever the
  // test runner left open), so that a descriptor limit means the same on every machine.
  bool standard_streams_only = false;
  // Windows: handles of ours (inheritable ones) that the child inherits beside its standard
  // handles. A POSIX child inherits every descriptor not marked close-on-exec anyway.
  std::vector<std::intptr_t> inherit = {};
  // Windows: a handle of ours (an inheritable one) that the child gets as its standard input, in
  // place of the null device or `stdin_text`; 0 for none.
  std::intptr_t stdin_handle = 0;
};

struct RunResult {
  int status = -1;  // exit status, or 128 plus the signal that ended the child
  std::string out;
  std::string err;
  double elapsed = 0;        // seconds from start to reaping
  bool dumped_core = false;  // POSIX: the signal that ended the child left a core dump
};

class RunningProgram {
 public:
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  ~RunningProgram();

  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the child to end and reaps it; nullopt if it is still running then.
  // Once reaped, gives the same result again.
  std::optional<RunResult> wait_for(std::chrono::milliseconds limit);
  // Waits with no time limit.
  RunResult wait();
  // Sends `sig` to the child if it has not been reaped yet (Windows: ends it).
  void signal(int sig);
  // Sends `sig` to every process left in the child's group, reaped or not (Windows: ends them).
  void signal_group(int sig);
  // What the child has written so far.
  std::string out_so_far() const;
  std::string err_so_far() const;

 private:
  friend RunningProgram start_program(const RunOptions& options);
  friend RunResult run_program(const RunOptions& options);
  RunningProgram(pid_t pid, std::intptr_t wait_handle, std::string out_path, std::string err_path);
  // Records the child's exit status (RunResult::status), with what it wrote.
  const std::optional<RunResult>& reaped(int status);

  pid_t pid_ = -1;
  // What the child's end is waited on: a pidfd on Linux (-1 without one), the process handle on
  // Windows.
  std::intptr_t wait_handle_ = -1;
  // Windows: the job object that holds the child and what it starts.
  std::intptr_t group_ = -1;
  std::optional<RunResult> result_;  // set once reaped
  bool kill_group_on_exit_ = true;
  std::string out_path_, err_path_;
  std::chrono::steady_clock::time_point started_;
};

// Starts the program; throws std::runtime_error when it cannot be started.
RunningProgram start_program(const RunOptions& options);
// Starts the program and waits for it, with no time limit.
RunResult run_program(const RunOptions& options);

// Whether `pid` runs, as opposed to being gone or a zombie that nobody has reaped yet.
bool process_running(pid_t pid);

// Polls `done` every few milliseconds until it holds or `limit` has passed; returns its last value.
// For events that give nothing to wait on, such as a file appearing.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_RUN_PROGRAM_H_
