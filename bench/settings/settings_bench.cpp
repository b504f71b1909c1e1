// The settings benchmark's driver: writes the benchmark's settings files, loads one the way the
// program does (load_cfg() with the file beside the executable), and times such loads, each in a
// child of its own so that its peak resident memory is its own.
//
// Usage: settings_bench members N FILE          N further members (and "version":"bench")
//        settings_bench list BYTES MEMBER FILE  MEMBER is a list of zeros, the file BYTES long
//        settings_bench load DIR                loads DIR/migration_version.json (one over the
//                                               cap with the reader alone); exits 1 unless it
//                                               loaded
//        settings_bench time RUNS DIR...        loads each DIR RUNS times and prints the figures;
//                                               the first DIR is the baseline for the memory
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash_migration.h"
#include "platform_stand_in.h"
#include "settings.h"
#include "settings_file.h"
#include "timed_run.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: settings_bench members N FILE | list BYTES MEMBER FILE | load DIR |"
               " time RUNS DIR...\n");
  return 2;
}

int write_members(long n, const char* file) {
  std::ofstream out(file, std::ios::binary);
  out << "{\"version\":\"bench\"";
  for (long i = 0; i < n; ++i) {
    out << ",\n\"member_" << i << "\":";
    switch (i % 3) {
      case 0:
        out << i;
        break;
      case 1:
        out << "\"text " << i << "\"";
        break;
      default:
        out << "[" << i << ",true]";
    }
  }
  out << "}\n";
  return out ? 0 : 1;
}

int write_list(long bytes, const char* member, const char* file) {
  std::ofstream out(file, std::ios::binary);
  const std::string head = std::string("{\"version\":\"bench\",\"") + member + "\":[0";
  out << head;
  for (long written = static_cast<long>(head.size()) + 3; written + 2 <= bytes; written += 2)
    out << ",0";
  out << "]}";
  return out ? 0 : 1;
}

long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// The program passes over a file larger than the cap without reading it; the reader's own cost on
// such sizes is what shows that it stays close to linear, so those are handed to it directly.
bool within_cap(long size) { return size <= static_cast<long>(flash_migration::SETTINGS_FILE_CAP); }

int load(const std::string& dir) {
  const std::string file = dir + "/migration_version.json";
  if (within_cap(file_size(file))) {
    const flash_migration::testing::PlatformStandIn platform;
    platform.place_program(dir, "settings_bench");
    return flash_migration::load_cfg().version == "bench" ? 0 : 1;
  }
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  flash_migration::MigrationConfig cfg;
  return flash_migration::apply_settings(cfg, bytes) && cfg.version == "bench" ? 0 : 1;
}

int time_loads(const char* self, int runs, const std::vector<std::string>& dirs) {
  std::printf("%-22s %-8s %10s %10s %10s %10s %12s\n", "file", "read by", "size MB", "ms",
              "ns/byte", "peak MB", "added/size");
  long baseline_kib = 0;
  for (const std::string& dir : dirs) {
    std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("load"),
                               const_cast<char*>(dir.c_str()), nullptr};
    bench::run_once(argv, "settings_bench");  // warms the page cache
    std::vector<double> ms;
    long peak_kib = 0;
    for (int r = 0; r < runs; ++r) {
      const bench::Sample s = bench::run_once(argv, "settings_bench");
      ms.push_back(s.ms);
      peak_kib = std::max(peak_kib, s.max_rss_kib);
    }
    if (baseline_kib == 0) baseline_kib = peak_kib;
    const long size = file_size(dir + "/migration_version.json");
    const double median = bench::median(ms);
    const std::string label = dir.substr(dir.find_last_of('/') + 1);
    std::printf("%-22s %-8s %10.2f %10.1f %10.1f %10.1f %12.2f\n", label.c_str(),
                within_cap(size) ? "load_cfg" : "reader", size / 1e6, median,
                median * 1e6 / static_cast<double>(size), peak_kib / 1024.0,
                (peak_kib - baseline_kib) * 1024.0 / static_cast<double>(size));
  }
  std::printf(
      "(ms: median wall time of a whole child process that reads the file: through load_cfg() as\n"
      " the program does, or, for a file over the 1 MiB the program reads at most, by the JSON\n"
      " reader alone; added/size: its peak resident memory above the first row's, over the file's\n"
      " size)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  if (mode == "members" && argc == 4) return write_members(std::atol(argv[2]), argv[3]);
  if (mode == "list" && argc == 5) return write_list(std::atol(argv[2]), argv[3], argv[4]);
  if (mode == "load" && argc == 3) return load(argv[2]);
  if (mode == "time" && argc >= 4 && std::atoi(argv[2]) > 0)
    return time_loads(argv[0], std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  return usage();
}
