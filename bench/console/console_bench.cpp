// Times two commands against each other, taking turns so that drift in machine load hits both
// alike, and reports the median wall time of each, their ratio against TARGET, and the first
// command's peak resident memory as the kernel accounts it when the process is reaped.
//
// Usage: console_bench RUNS TARGET WHAT BASELINE_WHAT -- COMMAND... -- BASELINE...
// WHAT and BASELINE_WHAT name the two in the figures. Both run with standard input and output on
// the null device, standard error inherited, and must exit 0.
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
  const char* const usage =
      "usage: console_bench RUNS TARGET WHAT BASELINE_WHAT -- COMMAND... -- BASELINE...\n";
  int runs = argc > 5 ? std::atoi(argv[1]) : 0;
  int i = 5;
  if (runs <= 0 || i >= argc || std::string(argv[i]) != "--") {
    std::fputs(usage, stderr);
    return 2;
  }
  const double target = std::atof(argv[2]);
  const std::string what = argv[3], baseline_what = argv[4];
  for (++i; i < argc && std::string(argv[i]) != "--"; ++i) command.push_back(argv[i]);
  for (++i; i < argc; ++i) baseline.push_back(argv[i]);
  if (command.empty() || baseline.empty()) {
    std::fputs(usage, stderr);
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
  std::printf("%-22s %d each\n", "runs", runs);
  std::printf("%-22s %.2f ms\n", (what + " median").c_str(), c);
  std::printf("%-22s %.2f ms\n", (baseline_what + " median").c_str(), b);
  std::printf("%-22s %.2f (target <= %.1f)\n", "ratio", c / b, target);
  std::printf("%-22s %.2f MiB (target <= 8 MiB)\n", (what + " peak RSS").c_str(),
              peak_kib / 1024.0);
  return 0;
}
