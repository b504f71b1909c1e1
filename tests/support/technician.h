// A technician's folder for a package under test: a copy of the single file in the sandbox's app
// folder, a temporary directory of its own for the unpacking, a working directory elsewhere, and
// a failing esptool first on PATH, so that a package that fell back to PATH could not succeed.
// Beside it, what the tests of a running package share: a run held in its erase (MidErase), the
// processes it is made of (children_of, parent_of), and a signal timed to land mid-unpack.
//
// Thread-safety: one per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_TECHNICIAN_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_TECHNICIAN_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"
#include "sandbox.h"
#include "tool_log.h"

namespace flash_migration::testing {

inline constexpr const char* kBridgePort = "/dev/ttyUSB0\tCP2102 USB to UART Bridge Controller\n";

class Technician {
 public:
  // `tmpdir` empty: a temporary directory of this technician's own.
  explicit Technician(const std::string& package, const std::string& tmpdir = "");

  Sandbox& box() { return box_; }
  const Sandbox& box() const { return box_; }
  const std::string& tmp() const { return tmp_; }
  const std::string& package() const { return package_; }

  // Starts the package from the working directory elsewhere, with the sandbox's environment.
  RunOptions options() const;
  RunResult run() const { return run_program(options()); }

 private:
  Sandbox box_;
  std::string tmp_;
  std::string package_;
  std::string elsewhere_;
};

// The directory the tool was started from, checked to be the same in every call and to hold the
// `esptool` that was started; empty without calls.
std::string unpack_dir_of(const std::vector<ToolCall>& calls);

// A run of the console package `package` whose erase is running when the test acts: the launcher,
// its program and the tool, which answers the probe and then does `erase` (a stand-in script
// line, after "pidfile <pidfile>"). `starter`, when given, is a program and its arguments that
// start the package, as a shell or a pipeline would. A failure of the test when the launcher has
// other than one child, the program (then 0).
struct MidErase {
  MidErase(const std::string& package, const std::string& erase,
           const std::vector<std::string>& starter = {});
  // The program has ended and been reaped, and the tool it started is the launcher's only child.
  bool only_the_tool_left() const;

  Technician t;
  std::string pidfile;
  std::optional<RunningProgram> run;
  pid_t tool = 0;
  pid_t program = 0;
  std::string dir;
};

// Starts the program of `options` (a package), stops it the moment its unpack directory appears
// under `tmp`, and when it has not started its own program by then, sends it `sig` and lets it go
// on, so that the signal arrives while it unpacks. Tries a few times, calling `forget_attempt`
// after a try that came too late so that what it wrote does not count; nullopt when every try
// came too late (the test then fails).
std::optional<RunResult> signal_while_unpacking(const RunOptions& options, const std::string& tmp,
                                                int sig,
                                                const std::function<void()>& forget_attempt);

// Makes the package executable but unreadable for the user who will start it and gives that user
// what else the start needs, wherever the build tree lies; returns options() changed to start it
// as that user: the administrator's rights are given up (setpriv) where a test runs with them,
// since they read any file.
RunOptions start_unreadable(Technician& t);

// The children of `pid` (of its main thread), as the kernel lists them, ended ones not yet reaped
// included.
std::vector<pid_t> children_of(pid_t pid);
// The parent of `pid`, as the kernel gives it; 0 when it cannot be read.
pid_t parent_of(pid_t pid);

// The stand-in tool's pid once it has written it to `pidfile`: the event that says the tool runs
// now. 0, and a test failure, when it does not come within half a minute.
pid_t wait_for_tool(const std::string& pidfile);
// Ends a stand-in that the program under test started and left sleeping.
void end_tool(pid_t pid);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_TECHNICIAN_H_
