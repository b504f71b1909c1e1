/*
 * Turns a failed allocation or start into a refusal that names the session limit behind it, where
 * one is set. cannot_start_refusal() checks the limit on processes first and hands memory trouble
 * to out_of_memory_refusal(), which looks for a memory limit before it blames the computer. The
 * limits are read afresh on each call.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix_error.h"
#include "system_limits.h"

namespace flash_migration {
namespace {

// The limit on `resource` for this process, or 0 when there is none.
rlim_t limit_of(int resource) {
  struct rlimit limit {};
  // The soft limit counts, as that is the one the system enforces. A limit that cannot be read is
  // treated as none.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

// `option` is the ulimit letter that sets this limit. ulimit counts in units of 1024 bytes while
// the MB are decimal: 67108864 bytes give "67 MB" and "65536".
PackageError limited_memory(const std::string& doing, rlim_t bytes, const char* option) {
  const std::string kib = std::to_string(bytes / 1024);
  return PackageError("cannot " + doing + ": it ran out of memory under this session's limit of " +
                          std::to_string(bytes / 1'000'000) + " MB (ulimit " + option + " " + kib +
                          ")",
                      std::string("raise it, for example with ulimit ") + option + " unlimited",
                      std::string("This session lets a program use too little memory. Ask whoever "
                                  "looks after this computer, or start the package from a "
                                  "terminal after ulimit ") +
                          option + " unlimited.",
                      RefusalCause::kThisSystem);
}

}  // namespace

PackageError out_of_memory_refusal(const std::string& doing) {
  // The address-space limit counts every mapping, the data limit those a program writes to.
  if (const rlim_t as = limit_of(RLIMIT_AS)) return limited_memory(doing, as, "-v");
  if (const rlim_t data = limit_of(RLIMIT_DATA)) return limited_memory(doing, data, "-d");
  return computer_memory_refusal(doing);
}

PackageError cannot_start_refusal(const std::string& doing, int error) {
  // EAGAIN does not say which resource was short, so the limits are tried in turn; with none to
  // blame, the system's own text at the end is used.
  if (error == EAGAIN) {
    // The administrator is not held to the limit on processes.
    const rlim_t processes = limit_of(RLIMIT_NPROC);
    if (processes != 0 && ::geteuid() != 0) {
      const std::string n = std::to_string(processes);
      return PackageError("cannot " + doing + ": this user may run only " + n +
                              " processes and threads at once (ulimit -u " + n + ")",
                          "raise the limit, for example with ulimit -u 4096",
                          "This session lets a program start too few processes. Ask whoever "
                          "looks after this computer, or start the package from a terminal "
                          "after ulimit -u 4096.",
                          RefusalCause::kThisSystem);
    }
    // A thread's stack that found no room.
    if (limit_of(RLIMIT_AS) != 0 || limit_of(RLIMIT_DATA) != 0) return out_of_memory_refusal(doing);
  }
  if (error == ENOMEM) return out_of_memory_refusal(doing);
  return PackageError("cannot " + doing + ": " + posix_error_text(error),
                      RefusalCause::kThisSystem);
}

}  // namespace flash_migration
