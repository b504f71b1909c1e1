// A stand-in for the esptool flashing tool, so that the programs can be run end to end without a
// controller. Tests place it as a file named `esptool` first on PATH.
//
// Each call:
// - with ESPTOOL_STANDIN_LOG set, appends one JSON line describing the call to that file: its
//   arguments, argv[0], the directory of its own executable (with that directory's permission bits
//   and whether we own it), what its three standard streams are connected to, and its working
//   directory;
// - with ESPTOOL_STANDIN_SCRIPT set as well, does what line k of the script says, k being the
//   number of calls logged before this one; past the last line it exits 0. Lines are `<status>`,
//   `signal <N>`, `sleep <ms> <status>`, `pidfile <path> sleep <ms> <status>` and
//   `pidfile <path> linger <ms> <status>`; anything else is refused, so that a mistyped script
//   cannot pass for a tool that exits 0. `linger` is a tool that takes its time to stop: it waits
//   for SIGINT, SIGTERM or SIGHUP, appends the number of each one it gets to `<path>.signals`,
//   goes on for <ms> after the first, then creates `<path>.ended` and exits with <status>;
// - without a script, exits 0 at once (the benchmark relies on this being instant);
// - prints "esptool-standin: <args>" on standard output and, for a status other than 0,
//   "esptool-standin: exit <status>" on standard error, unless ESPTOOL_STANDIN_QUIET=1. A call
//   ended by a signal prints only the first line.
//
// A script or log problem exits with kStandinFault and a line on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Distinct from any status a script would name by accident.
constexpr int kStandinFault = 97;

[[noreturn]] void fault(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "esptool-standin: fault: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(kStandinFault);
}

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string stream_kind(int fd, bool input) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "other";
  struct stat null_st {};
  if (S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 && st.st_rdev == null_st.st_rdev &&
      st.st_ino == null_st.st_ino) {
    return "null";
  }
  if (input) return "other";
  if (isatty(fd)) return "tty";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  return "other";
}

std::string self_dir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) fault(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string current_dir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

std::string call_record(int argc, char** argv) {
  nlohmann::ordered_json rec;
  rec["args"] = std::vector<std::string>(argv + 1, argv + argc);
  rec["argv0"] = argc > 0 ? argv[0] : "";
  std::string dir = self_dir();
  rec["exe_dir"] = dir;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) fault("stat " + dir + ": " + std::strerror(errno));
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  rec["exe_dir_mode"] = mode;
  rec["exe_dir_owned"] = st.st_uid == geteuid();
  rec["stdin"] = stream_kind(STDIN_FILENO, true);
  rec["stdout"] = stream_kind(STDOUT_FILENO, false);
  rec["stderr"] = stream_kind(STDERR_FILENO, false);
  rec["cwd"] = current_dir();
  return rec.dump() + "\n";
}

// Appends the record and returns how many lines the log held before it. The lock keeps the count
// and the append together should two calls ever overlap.
size_t append_to_log(const char* path, const std::string& line) {
  int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fault(std::string("open log ") + path + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX) != 0) fault(std::string("lock log: ") + std::strerror(errno));
  size_t lines = 0;
  char buf[8192];
  off_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0) fault(std::string("read log: ") + std::strerror(errno));
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    at += n;
  }
  ssize_t written = write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) fault("short write to log");
  close(fd);  // also releases the lock
  return lines;
}

std::optional<std::string> script_line(const char* path, size_t index) {
  std::ifstream in(path);
  if (!in) fault(std::string("cannot read script ") + path);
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

// Written whole under a temporary name and renamed, so a watcher never reads half a pid.
void write_pidfile(const std::string& path) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << getpid() << "\n";
    if (!out.flush()) fault("cannot write pid file " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fault("cannot rename pid file to " + path);
}

void append_line(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
  if (!out.flush()) fault("cannot write " + path);
}

// Held back from the start, so that none is missed and none ends the call; taken one by one.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

void linger(const std::string& pidfile, int ms) {
  const sigset_t stops = stop_signals();
  const auto record = [&](int sig) { append_line(pidfile + ".signals", std::to_string(sig)); };
  int sig = 0;
  while ((sig = sigwaitinfo(&stops, nullptr)) < 0) {
    if (errno != EINTR) fault(std::string("sigwaitinfo: ") + std::strerror(errno));
  }
  record(sig);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
    const timespec wait{static_cast<time_t>(left / 1'000'000'000),
                        static_cast<long>(left % 1'000'000'000)};
    sig = sigtimedwait(&stops, nullptr, &wait);
    if (sig > 0) record(sig);
  }
  append_line(pidfile + ".ended", "ended");
}

[[noreturn]] void raise_signal(int sig) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Sanitizer runtimes install handlers of their own; the call must end the way the signal does.
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  fault("signal " + std::to_string(sig) + " did not end the process");
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = env("ESPTOOL_STANDIN_LOG");
  const char* script = env("ESPTOOL_STANDIN_SCRIPT");
  const char* quiet_env = env("ESPTOOL_STANDIN_QUIET");
  const bool quiet = quiet_env != nullptr && std::strcmp(quiet_env, "1") == 0;
  if (script != nullptr && log == nullptr)
    fault("ESPTOOL_STANDIN_SCRIPT needs ESPTOOL_STANDIN_LOG");

  Action action;
  if (log != nullptr) {
    size_t index = append_to_log(log, call_record(argc, argv));
    if (script != nullptr) {
      if (std::optional<std::string> line = script_line(script, index))
        action = parse_action(*line);
    }
  }

  if (!quiet) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) joined += ' ';
      joined += argv[i];
    }
    std::printf("esptool-standin: %s\n", joined.c_str());
    std::fflush(stdout);
  }
  if (action.linger) {
    const sigset_t stops = stop_signals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
  }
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
