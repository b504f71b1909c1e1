// Stopping a console run from outside: Ctrl-C, a termination request, a hang-up or a quit
// (SIGQUIT, Ctrl-\ in a terminal). While the console entry holds a StopSignals, such a signal no
// longer ends the program at once. It is recorded and passed on to the tool that is running, if
// any; the run then waits for that tool to end, starts no further one, and leaves the core as a
// MigrationStopped, which only the console entry catches. The entry then says so and ends the
// process by the same signal. The desktop program never holds a StopSignals, so nothing here
// changes what it does. One source per platform behind this header.
//
// Thread-safety: the record of a stop request and of the running child is process-wide and safe
// from any thread and from the signal handler. Hold a StopSignals on the main thread, one at a
// time.
#ifndef FLASH_MIGRATION_CORE_STOP_H_
#define FLASH_MIGRATION_CORE_STOP_H_

#include <string>

namespace flash_migration {

// Ends a run that was asked to stop. It carries the signal that asked.
struct MigrationStopped {
  int signal = 0;
};

class StopSignals {
 public:
  // From now on, each stop signal that the program does not ignore requests a stop instead of
  // ending the program. Forgets any earlier request.
  StopSignals();
  // Puts the earlier handling of the signals back and forgets the request.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// The signal of the first stop request, or 0 while there is none.
int requested_stop();
// Throws MigrationStopped once a stop has been requested.
void stop_if_requested();

// The signal's usual name, such as "SIGINT".
std::string signal_name(int signal);
// Ends the process as `signal` does when nothing catches it, so that whoever started the program
// sees it ended by that signal; a handler now in place for it (such as a package's clean-up) runs
// first. Should the process survive that, returns 128 plus the signal for the caller to exit with.
int end_by_signal(int signal);

// The process launch's side (launch_process). Brackets the start of one child: from construction
// until started(), the stop signals are held back on the calling thread, so that one arriving
// between the check and the start is acted on only once the child is known, and so still reaches
// it.
class ChildStart {
 public:
  ChildStart();
  // Lets the held signals through.
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

  // Whether a stop has been requested; nothing may be started then.
  bool stop_requested() const;
  // Makes `child` the one a stop is passed on to, and passes on one that came meanwhile.
  void started(long child);
};

// Forgets the running child. Call after it has ended and before it is reaped, while its id cannot
// yet belong to another process.
void child_ended();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_STOP_H_
