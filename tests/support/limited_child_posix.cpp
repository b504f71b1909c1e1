#include "limited_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace flash_migration::testing {

bool own_user_possible() { return ::geteuid() == 0; }

namespace {

// A field of a status file of /proc, after its colon; nullopt when it cannot be read.
std::optional<std::string> status_field(const std::string& status_file, const std::string& name) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name + ":")) return line.substr(name.size() + 1);
  }
  return std::nullopt;
}

// A field given in kB, in bytes; 0 when it cannot be read.
std::uint64_t status_bytes(const std::string& status_file, const std::string& name) {
  const std::optional<std::string> field = status_field(status_file, name);
  return field ? std::stoull(*field) * 1024 : 0;
}

// This process's own, whatever PID namespace it was started in.
const char* const kOwnStatus = "/proc/self/status";

std::string status_file_of(pid_t pid) { return "/proc/" + std::to_string(pid) + "/status"; }

}  // namespace

std::optional<std::string> proc_status_field(pid_t pid, const std::string& name) {
  return status_field(status_file_of(pid), name);
}

std::uint64_t proc_status_bytes(pid_t pid, const std::string& name) {
  return status_bytes(status_file_of(pid), name);
}

std::vector<std::string> with_peak_noted(const std::string& peak_file,
                                         std::vector<std::string> argv) {
  argv.insert(argv.begin(), {PEAK_RSS, peak_file});
  return argv;
}

std::uint64_t read_peak(const std::string& peak_file) {
  std::uint64_t peak = 0;
  std::ifstream(peak_file) >> peak;
  return peak;
}

rlim_t mapped_now() { return status_bytes(kOwnStatus, "VmSize"); }

std::uint64_t resident_peak() { return status_bytes(kOwnStatus, "VmHWM"); }

std::uint64_t resident_peak_reset() {
  // "5" sets the peak back to what is resident now (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
  return resident_peak();
}

std::string in_limited_child(const ChildLimits& limits, const std::function<std::string()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (limits.processes) {
      // A user of this child's own, far above any a system hands out, so that no other process
      // counts against the limit.
      const uid_t uid = 2'000'000'000u + static_cast<uid_t>(::getpid());
      const struct rlimit processes = {*limits.processes, *limits.processes};
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
          ::setrlimit(RLIMIT_NPROC, &processes) != 0) {
        ::_exit(3);
      }
    }
    if (limits.address_space_beyond_now) {
      const rlim_t total = mapped_now() + *limits.address_space_beyond_now;
      const struct rlimit space = {total, total};
      if (::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(4);
    }
    const std::string result = f();
    const bool written =
        ::write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    ::_exit(written ? 0 : 5);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "child wait status " << status << " after " << result;
  return result;
}

}  // namespace flash_migration::testing
