// Running a piece of a test in a child process under limits of its own, so that what it measures
// or provokes (running out of address space, of processes, of threads) never reaches the test's
// own process or the machine; and what /proc/<pid>/status says of a process's memory and signals.
// POSIX only.
//
// Thread-safety: forks; call it while the test runs no other thread.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_LIMITED_CHILD_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_LIMITED_CHILD_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace flash_migration::testing {

struct ChildLimits {
  // RLIMIT_AS on top of what the child has mapped when it starts, so that a limit means the same
  // however large the test program is; nullopt: none.
  std::optional<rlim_t> address_space_beyond_now = {};
  // RLIMIT_NPROC: how many processes and threads the child's user may have, the child counted.
  // Needs the administrator, given up for a user of the child's own that no other process has
  // (own_user_possible() tells whether it can).
  std::optional<rlim_t> processes = {};
};

// Whether this test may run a child as a user that no other process has: only the administrator
// can, as CI runs.
bool own_user_possible();

// Runs `f` in a child under `limits` and gives what it returns. A child that fails (a limit that
// cannot be set, a crash) is a test failure, and gives what it wrote before.
std::string in_limited_child(const ChildLimits& limits, const std::function<std::string()>& f);

// `argv` run through peak_rss, which writes to `peak_file` the most memory the program held
// resident, in bytes, once it has ended (read_peak reads it back; 0 when it is not there).
std::vector<std::string> with_peak_noted(const std::string& peak_file,
                                         std::vector<std::string> argv);
std::uint64_t read_peak(const std::string& peak_file);

// The text of field `name` of /proc/<pid>/status, after its colon ("  2048 kB" for VmPeak, the hex
// mask for SigIgn); nullopt when the file or the field cannot be read.
std::optional<std::string> proc_status_field(pid_t pid, const std::string& name);

// A field of /proc/<pid>/status given in kB (VmPeak, VmSize, VmHWM), in bytes; 0 when it cannot be
// read.
std::uint64_t proc_status_bytes(pid_t pid, const std::string& name);

// The address space a launcher may take during a start, whatever its package, in bytes.
inline constexpr std::uint64_t kLauncherAddressSpaceGoal = 64'000'000;

// How much address space this process has mapped now (VmSize), in bytes.
rlim_t mapped_now();

// The most memory this process has held resident since it started or since the last reset
// (VmHWM), in bytes; resident_peak_reset() starts it again from what is resident now and returns
// that.
std::uint64_t resident_peak();
std::uint64_t resident_peak_reset();

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_LIMITED_CHILD_H_
