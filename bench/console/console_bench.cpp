// Times two commands against each other, taking turns so that drift in machine load hits both
// alike, and reports the median wall time of each, their ratio, and the first command's peak
// resident memory as the kernel accounts it when the process is reaped.
//
// Usage: console_bench RUNS -- COMMAND... -- BASELINE...
// Both run with standard input and output on the null device, standard error inherited, and must
// exit 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double seconds;
  long max_rss_kib;
};

Sample run_once(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    std::fprintf(stderr, "console_bench: cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("console_bench: wait4");
    std::exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "console_bench: %s failed (wait status %d)\n", argv[0], status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> command, baseline;
  int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  int i = 2;
  if (runs <= 0 || i >= argc || std::string(argv[i]) != "--") {
    std::fprintf(stderr, "usage: console_bench RUNS -- COMMAND... -- BASELINE...\n");
    return 2;
  }
  for (++i; i < argc && std::string(argv[i]) != "--"; ++i) command.push_back(argv[i]);
  for (++i; i < argc; ++i) baseline.push_back(argv[i]);
  if (command.empty() || baseline.empty()) {
    std::fprintf(stderr, "usage: console_bench RUNS -- COMMAND... -- BASELINE...\n");
    return 2;
  }
  command.push_back(nullptr);
  baseline.push_back(nullptr);

  // Warm the page cache and the dynamic linker's caches for both before measuring.
  for (int w = 0; w < 3; ++w) {
    run_once(command);
    run_once(baseline);
  }
  std::vector<double> command_s, baseline_s;
  long peak_kib = 0;
  for (int r = 0; r < runs; ++r) {
    Sample c = run_once(command);
    Sample b = run_once(baseline);
    command_s.push_back(c.seconds);
    baseline_s.push_back(b.seconds);
    peak_kib = std::max(peak_kib, c.max_rss_kib);
  }
  const double c = median(command_s), b = median(baseline_s);
  std::printf("runs                 %d each\n", runs);
  std::printf("console run median   %.2f ms\n", c * 1e3);
  std::printf("bare spawns median   %.2f ms\n", b * 1e3);
  std::printf("ratio                %.2f (target <= 1.5)\n", c / b);
  std::printf("console peak RSS     %.2f MiB (target <= 8 MiB)\n", peak_kib / 1024.0);
  return 0;
}
