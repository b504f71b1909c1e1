// Times two commands against each other, taking turns so that drift in machine load hits both
// alike, and reports the median wall time of each, their ratio, and the first command's peak
// resident memory as the kernel accounts it when the process is reaped.
//
// Usage: console_bench RUNS -- COMMAND... -- BASELINE...
// Both run with standard input and output on the null device, standard error inherited, and must
// exit 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timed_run.h"

using bench::median;
using bench::run_once;
using bench::Sample;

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
    run_once(command, "console_bench");
    run_once(baseline, "console_bench");
  }
  std::vector<double> command_s, baseline_s;
  long peak_kib = 0;
  for (int r = 0; r < runs; ++r) {
    Sample c = run_once(command, "console_bench");
    Sample b = run_once(baseline, "console_bench");
    command_s.push_back(c.ms);
    baseline_s.push_back(b.ms);
    peak_kib = std::max(peak_kib, c.max_rss_kib);
  }
  const double c = median(command_s), b = median(baseline_s);
  std::printf("runs                 %d each\n", runs);
  std::printf("console run median   %.2f ms\n", c);
  std::printf("bare spawns median   %.2f ms\n", b);
  std::printf("ratio                %.2f (target <= 1.5)\n", c / b);
  std::printf("console peak RSS     %.2f MiB (target <= 8 MiB)\n", peak_kib / 1024.0);
  return 0;
}
