// Child-process launch: one source per platform behind this header.
#ifndef FLASH_MIGRATION_CORE_PROCESS_H_
#define FLASH_MIGRATION_CORE_PROCESS_H_

#include <string>
#include <vector>

namespace flash_migration {

// Starts argv[0] with the rest of argv as its arguments, never through a shell. argv[0] is a path
// or a bare name looked up on the executable search path. Standard input is the null device;
// with `silent` standard output and error are too, otherwise they are inherited. Waits with no
// time limit. Returns the exit status; a child ended by a signal gives 128 plus the signal
// number; 2 when the child cannot be started, without writing anything.
int launch_process(const std::vector<std::string>& argv, bool silent);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PROCESS_H_
