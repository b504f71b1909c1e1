// What the benchmarks share: starting one command with its output on the null device, running
// one to its end, timed, and the median of a set of timings. A command that cannot start or does
// not exit 0 ends the benchmark, since its figures would mean nothing.
#ifndef FLASH_MIGRATION_BENCH_COMMON_TIMED_RUN_H_
#define FLASH_MIGRATION_BENCH_COMMON_TIMED_RUN_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace bench {

struct Sample {
  double ms;
  long max_rss_kib;  // the child's peak resident memory, as the kernel accounts it when reaped
};

// Starts argv (null-terminated) with standard input and output on the null device and standard
// error inherited; its pid. `who` names the benchmark in its messages.
inline pid_t start_quietly(const std::vector<char*>& argv, const char* who) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "%s: cannot start %s\n", who, argv[0]);
    std::exit(1);
  }
  return pid;
}

// Runs argv (null-terminated) as start_quietly() starts it, to its end.
inline Sample run_once(const std::vector<char*>& argv, const char* who) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = start_quietly(argv, who);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::fprintf(stderr, "%s: wait4 failed\n", who);
    std::exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: %s failed (wait status %d)\n", who, argv[0], status);
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench

#endif  // FLASH_MIGRATION_BENCH_COMMON_TIMED_RUN_H_
