// A stand-in for the esptool flashing tool, so that the programs can be run end to end without a
// controller. Tests place it as a file named `esptool` (on Windows `esptool.exe`) first on PATH.
// The same log and script language on every platform; what it asks of the system is in
// esptool_standin_platform.h.
//
// Each call:
// - with ESPTOOL_STANDIN_LOG set, appends one JSON line describing the call to that file: its
//   arguments, argv[0], the directory of its own executable (with that directory's permission bits
//   and whether we own it), what its three standard streams are connected to, its working
//   directory, and the signals it started with blocked; with ESPTOOL_STANDIN_COUNT_VARIABLE=<name>
//   as well, how often that variable is set in its environment and in the one its parent (the
//   program that started it) started with;
// - with ESPTOOL_STANDIN_SCRIPT set as well, does what line k of the script says, k being the
//   number of calls logged before this one; past the last line it exits 0. Lines are `<status>`,
//   `signal <N>`, `sleep <ms> <status>`, `pidfile <path> sleep <ms> <status>` and
//   `pidfile <path> linger <ms> <status>`; anything else is refused, so that a mistyped script
//   cannot pass for a tool that exits 0. `linger` is a tool that takes its time to stop: it waits
//   for SIGINT, SIGTERM, SIGHUP or SIGQUIT, appends the number of each one it gets to
//   `<path>.signals`, goes on for <ms> after the first, then creates `<path>.ended` and exits with
//   <status>;
// - without a script, exits 0 at once (the benchmark relies on this being instant);
// - prints "esptool-standin: <args>" on standard output and, for a status other than 0,
//   "esptool-standin: exit <status>" on standard error, unless ESPTOOL_STANDIN_QUIET=1. A call
//   ended by a signal prints only the first line.
//
// On Windows, which has no signals, `signal` and `linger` lines are faults.
//
// A script or log problem exits with kStandinFault and a line on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "esptool_standin_platform.h"
#include "utf8_path.h"

namespace flash_migration::testing {

// Distinct from any status a script would name by accident.
constexpr int kStandinFault = 97;

[[noreturn]] void fault(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "esptool-standin: fault: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(kStandinFault);
}

namespace {

std::string call_record(const std::vector<std::string>& argv) {
  nlohmann::ordered_json rec;
  rec["args"] = argv.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>(argv.begin() + 1, argv.end());
  rec["argv0"] = argv.empty() ? "" : argv[0];
  std::string dir = self_dir();
  rec["exe_dir"] = dir;
  const DirInfo info = dir_info(dir);
  rec["exe_dir_mode"] = info.mode;
  rec["exe_dir_owned"] = info.owned;
  rec["stdin"] = stream_kind(0, true);
  rec["stdout"] = stream_kind(1, false);
  rec["stderr"] = stream_kind(2, false);
  rec["cwd"] = current_dir();
  rec["signals_blocked"] = blocked_signals();
  VariableCount counted;
  if (const std::optional<std::string> name = env("ESPTOOL_STANDIN_COUNT_VARIABLE"))
    counted = count_variable(*name);
  rec["variable_own"] = counted.own;
  rec["variable_parent"] = counted.parent;
  return rec.dump() + "\n";
}

std::optional<std::string> script_line(const std::string& path, size_t index) {
  std::ifstream in(flash_migration::from_utf8(path));
  if (!in) fault("cannot read script " + path);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i) {
    if (i == index) return line;
  }
  return std::nullopt;
}

int parse_int(const std::string& word, const std::string& line) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos ||
      word.size() > 9) {
    fault("bad number '" + word + "' in script line '" + line + "'");
  }
  return std::stoi(word);
}

struct Action {
  int status = 0;
  int signal = 0;  // raise this instead of exiting, when not 0
  int sleep_ms = 0;
  bool linger = false;  // sleep_ms counts from the first stop signal
  std::string pidfile;
};

Action parse_action(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  Action a;
  if (w.size() == 1) {
    a.status = parse_int(w[0], line);
  } else if (w.size() == 2 && w[0] == "signal") {
    a.signal = parse_int(w[1], line);
  } else if (w.size() == 3 && w[0] == "sleep") {
    a.sleep_ms = parse_int(w[1], line);
    a.status = parse_int(w[2], line);
  } else if (w.size() >= 5 && w[0] == "pidfile" &&
             (w[w.size() - 3] == "sleep" || w[w.size() - 3] == "linger")) {
    // The path runs from after "pidfile " to before " sleep <ms> <status>", spaces and all.
    a.linger = w[w.size() - 3] == "linger";
    const std::string tail = " " + w[w.size() - 3] + " " + w[w.size() - 2] + " " + w.back();
    if (line.size() < tail.size() + 8 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) ||
        line.compare(0, 8, "pidfile ")) {
      fault("bad script line '" + line + "'");
    }
    a.pidfile = line.substr(8, line.size() - 8 - tail.size());
    a.sleep_ms = parse_int(w[w.size() - 2], line);
    a.status = parse_int(w.back(), line);
  } else {
    fault("bad script line '" + line + "'");
  }
  if (a.status > 255) fault("status above 255 in script line '" + line + "'");
  return a;
}

void append_line(const std::string& path, const std::string& line) {
  std::ofstream out(flash_migration::from_utf8(path), std::ios::app);
  out << line << "\n";
  if (!out.flush()) fault("cannot write " + path);
}

// Stop signals are held back from the start (hold_stop_signals), so that none is missed and none
// ends the call; taken one by one.
void linger(const std::string& pidfile, int ms) {
  const auto record = [&](int sig) { append_line(pidfile + ".signals", std::to_string(sig)); };
  record(take_stop_signal(std::nullopt));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    if (const int sig = take_stop_signal(until - now)) record(sig);
  }
  append_line(pidfile + ".ended", "ended");
}

}  // namespace
}  // namespace flash_migration::testing

int main(int argc, char** argv) {
  using namespace flash_migration::testing;
  const std::vector<std::string> args = arguments(argc, argv);
  const std::optional<std::string> log = env("ESPTOOL_STANDIN_LOG");
  const std::optional<std::string> script = env("ESPTOOL_STANDIN_SCRIPT");
  const bool quiet = env("ESPTOOL_STANDIN_QUIET") == "1";
  if (script && !log) fault("ESPTOOL_STANDIN_SCRIPT needs ESPTOOL_STANDIN_LOG");

  Action action;
  if (log) {
    size_t index = append_to_log(*log, call_record(args));
    if (script) {
      if (std::optional<std::string> line = script_line(*script, index))
        action = parse_action(*line);
    }
  }

  if (!quiet) {
    std::string joined;
    for (size_t i = 1; i < args.size(); ++i) {
      if (i > 1) joined += ' ';
      joined += args[i];
    }
    std::printf("esptool-standin: %s\n", joined.c_str());
    std::fflush(stdout);
  }
  if (action.linger) hold_stop_signals();
  if (!action.pidfile.empty()) write_pidfile(action.pidfile);
  if (action.linger)
    linger(action.pidfile, action.sleep_ms);
  else if (action.sleep_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(action.sleep_ms));
  if (action.signal != 0) raise_signal(action.signal);
  if (action.status != 0 && !quiet) {
    std::fprintf(stderr, "esptool-standin: exit %d\n", action.status);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return action.status;
}
