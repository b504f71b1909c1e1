#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "esptool_standin_platform.h"

namespace flash_migration::testing {

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

std::string stream_kind(int fd, bool input) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "other";
  struct stat null_st {};
  // Being a character device is not enough, since a terminal is one too: device number and inode
  // must both match /dev/null.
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
  // readlink() adds no terminating zero, so the text's length comes from n alone.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) fault(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  std::string exe(buf.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  // For /opt/t/esptool this gives /opt/t; an executable directly in the root keeps the slash
  // instead of giving an empty text.
  return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string current_dir() {
  std::vector<char> buf(4096);
  if (getcwd(buf.data(), buf.size()) == nullptr) return "";
  return buf.data();
}

namespace {

int count_entries(const std::vector<std::string>& entries, const std::string& name) {
  int n = 0;
  // The "=" keeps a longer name with the same start, such as PATH_X for PATH, from being counted.
  for (const std::string& e : entries) n += e.starts_with(name + "=") ? 1 : 0;
  return n;
}

}  // namespace

VariableCount count_variable(const std::string& name) {
  std::vector<std::string> own;
  // Walks the raw block because getenv() shows one value per name and would hide a variable that
  // is set twice.
  for (char** e = environ; *e != nullptr; ++e) own.emplace_back(*e);
  VariableCount count{count_entries(own, name), -1};
  // The block the parent was started with, whatever it unset since, as the kernel keeps it.
  std::ifstream parent("/proc/" + std::to_string(getppid()) + "/environ", std::ios::binary);
  if (!parent) return count;
  std::vector<std::string> entries;
  // Entries end in a zero byte, and a value may itself hold newlines, so lines would be the wrong
  // unit.
  for (std::string entry; std::getline(parent, entry, '\0');) entries.push_back(entry);
  count.parent = count_entries(entries, name);
  return count;
}

std::string blocked_signals() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return line.substr(line.find_first_not_of(" \t", 7));
  }
  fault("no SigBlk line in /proc/self/status");
}

DirInfo dir_info(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) fault("stat " + dir + ": " + std::strerror(errno));
  char mode[8];
  // Masking drops the file type: 040700 becomes "0700". Four octal digits at most, so the buffer
  // has room.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return {mode, st.st_uid == geteuid()};
}

std::size_t append_to_log(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fault("open log " + path + ": " + std::strerror(errno));
  // Held from the count to the write, so that two overlapping calls cannot both count the same
  // number of lines and run the same script line.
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
  // pread() never moved the file offset, and O_APPEND puts the line at the end in any case.
  ssize_t written = write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) fault("short write to log");
  close(fd);  // also releases the lock
  return lines;
}

void write_pidfile(const std::string& path) {
  // The temporary file lies in the same folder, so the rename is atomic, and whoever waits for the
  // path to exist finds the pid complete.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << getpid() << "\n";
    if (!out.flush()) fault("cannot write pid file " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fault("cannot rename pid file to " + path);
}

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void hold_stop_signals() {
  const sigset_t stops = stop_signals();
  sigprocmask(SIG_BLOCK, &stops, nullptr);
}

int take_stop_signal(std::optional<std::chrono::nanoseconds> limit) {
  const sigset_t stops = stop_signals();
  if (limit) {
    // The time may run out between the caller's check and this call; a negative rest becomes 0,
    // which only polls. A rest of 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
    const long long left = limit->count() > 0 ? limit->count() : 0;
    const timespec wait{static_cast<time_t>(left / 1'000'000'000),
                        static_cast<long>(left % 1'000'000'000)};
    const int sig = sigtimedwait(&stops, nullptr, &wait);
    // A timeout and an interruption both give 0; linger() checks the clock again, so waking early
    // does no harm.
    return sig > 0 ? sig : 0;
  }
  int sig = 0;
  while ((sig = sigwaitinfo(&stops, nullptr)) < 0) {
    if (errno != EINTR) fault(std::string("sigwaitinfo: ") + std::strerror(errno));
  }
  return sig;
}

[[noreturn]] void raise_signal(int sig) {
  // Death by a signal does not flush stdio, so buffered output would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  // Sanitizer runtimes install handlers of their own; the call must end the way the signal does.
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // The mask may be inherited with this signal blocked, and then raise() would only leave it
  // pending.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  // Reached when the default action does not end a process, as with SIGCHLD.
  fault("signal " + std::to_string(sig) + " did not end the process");
}

}  // namespace flash_migration::testing
