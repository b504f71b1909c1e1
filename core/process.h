// Child-process launch: one source per platform behind this header, over the system's own calls,
// since the standard library starts no processes, and neither does any library the core links.
//
// Thread-safety: launch_process() may run on any thread; it touches nothing shared but the stop
// record of stop.h, which is made for that.
#ifndef FLASH_MIGRATION_CORE_PROCESS_H_
#define FLASH_MIGRATION_CORE_PROCESS_H_

#include <string>
#include <vector>

namespace flash_migration {

// How a child ended, or why it never began.
struct LaunchResult {
  // The exit status; a child ended by a signal gives 128 plus the signal number; 2 when the
  // child could not be started.
  int status = 0;
  // Why the child could not be started, in the system's words; empty when it was started.
  std::string failure;
};

// Starts argv[0] with the rest of argv as its arguments, never through a shell. argv[0] is a path
// or a bare name looked up on the executable search path. Standard input is the null device;
// with `silent` standard output and error are too, otherwise they are inherited. Waits with no
// time limit, also through signals that interrupt the wait. Writes nothing. Starts nothing once
// a stop has been requested (stop.h), and passes a stop that comes while the child runs on to it.
LaunchResult launch_process(const std::vector<std::string>& argv, bool silent);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PROCESS_H_
