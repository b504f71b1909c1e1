// Times the plain program and its package against each other, taking turns so that drift in
// machine load hits both alike, and reports each median, their ratio and the time the package
// adds, which is what unpacking (and, for a whole run, removing) its files cost.
//
// Usage: package_bench RUNS [--shown FILE] --target MS -- PLAIN... -- PACKAGED...
// MS is the most the package may add, printed beside what it does add.
// Without --shown each figure is a whole run's wall time. With it, each is the time from the
// start to the moment the program wrote into FILE (CLOCK_REALTIME in ns; the desktop program's
// preloaded hand does so at its window's first paint, then closes the window). Both run with
// standard input and output on the null device, standard error inherited, and must exit 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "timed_run.h"
#include "wall_clock.h"

namespace {

using bench::median;

std::string shown_file;

double run_once(const std::vector<char*>& argv) {
  if (shown_file.empty()) return bench::run_once(argv, "package_bench").ms;
  std::remove(shown_file.c_str());
  const long long start = flash_migration::testing::realtime_ns();
  bench::run_once(argv, "package_bench");
  long long shown = 0;
  if (!(std::ifstream(shown_file) >> shown)) {
    std::fprintf(stderr, "package_bench: %s did not say when it was shown\n", argv[0]);
    std::exit(1);
  }
  return static_cast<double>(shown - start) / 1e6;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: package_bench RUNS [--shown FILE] --target MS -- PLAIN... -- PACKAGED...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  int i = 2;
  if (i + 1 < argc && std::string(argv[i]) == "--shown") {
    shown_file = argv[i + 1];
    i += 2;
  }
  if (i + 1 >= argc || std::string(argv[i]) != "--target") usage();
  const double target = std::atof(argv[i + 1]);
  i += 2;
  if (runs <= 0 || i >= argc || std::string(argv[i]) != "--") usage();
  std::vector<char*> plain, packaged;
  for (++i; i < argc && std::string(argv[i]) != "--"; ++i) plain.push_back(argv[i]);
  for (++i; i < argc; ++i) packaged.push_back(argv[i]);
  if (plain.empty() || packaged.empty()) usage();
  plain.push_back(nullptr);
  packaged.push_back(nullptr);

  // One of each first, unmeasured, so that both start from a warm page cache.
  run_once(plain);
  run_once(packaged);
  std::vector<double> plain_ms, packaged_ms;
  for (int r = 0; r < runs; ++r) {
    plain_ms.push_back(run_once(plain));
    packaged_ms.push_back(run_once(packaged));
  }
  const double p = median(plain_ms);
  const double q = median(packaged_ms);
  std::printf("runs of each:              %d\n", runs);
  std::printf("unpackaged program median: %.1f ms\n", p);
  std::printf("package median:            %.1f ms\n", q);
  std::printf("ratio package/unpackaged:  %.2f\n", q / p);
  std::printf("the package adds:          %.1f ms (target: at most %.0f ms)\n", q - p, target);
  return 0;
}
