// What a program takes of memory in one run, read from the kernel, to compare a package's
// launcher with the program it starts and with the plain program:
// - VmPeak (the address space at its peak) and VmHWM (the most it held resident) of the process
//   started, as last read before it ended (each only grows, so the last read is the highest);
// - VmPeak of its first child (a package's program; a plain program's first tool), likewise;
// - the peak resident memory of the whole run, every reaped process of it counted (getrusage;
//   this small program's own few MB before the exec count too), which is what a refused package,
//   which ends at once, leaves to read.
//
// Usage: package_memory LABEL EXPECTED_STATUS -- PROGRAM [ARG...]
// Standard input and output go to the null device; standard error is inherited.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "timed_run.h"

namespace {

// A field of /proc/<pid>/status given in kB, in kB; 0 when it cannot be read.
long long status_of(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

// The first child of `pid`'s main thread, or 0.
pid_t first_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long long child = 0;
  return children >> child ? static_cast<pid_t>(child) : 0;
}

double mb(long long kib) { return static_cast<double>(kib) * 1024 / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--") {
    std::fprintf(stderr, "usage: package_memory LABEL EXPECTED_STATUS -- PROGRAM [ARG...]\n");
    return 2;
  }
  const char* label = argv[1];
  const int expected = std::atoi(argv[2]);
  std::vector<char*> command(argv + 4, argv + argc);
  command.push_back(nullptr);

  const pid_t pid = bench::start_quietly(command, "package_memory");

  long long peak = 0, resident = 0, child_peak = 0;
  pid_t child = 0;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
    if (ended == pid) break;
    if (ended < 0) {
      std::fprintf(stderr, "package_memory: wait4 failed\n");
      return 1;
    }
    if (const long long now = status_of(pid, "VmPeak")) peak = now;
    if (const long long now = status_of(pid, "VmHWM")) resident = now;
    if (child == 0) child = first_child(pid);
    if (child != 0) {
      if (const long long now = status_of(child, "VmPeak")) child_peak = now;
    }
    const timespec a_moment = {0, 1'000'000};
    nanosleep(&a_moment, nullptr);
  }
  const int got = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (got != expected) {
    std::fprintf(stderr, "package_memory: %s ended with %d, not %d\n", label, got, expected);
    return 1;
  }
  std::printf(
      "%-34s VmPeak %6.1f MB, VmHWM %6.1f MB; its child's VmPeak %6.1f MB;"
      " the run's peak resident %6.1f MB\n",
      label, mb(peak), mb(resident), mb(child_peak), mb(usage.ru_maxrss));
  return 0;
}
