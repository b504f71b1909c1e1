/*
 * Starts children with posix_spawn, waits for them with waitpid and signals them by process or by
 * group. start_program makes the capture files, lists the child's stream changes as file actions,
 * spawns the child and hands back a RunningProgram that owns the pid and the files. The two waits
 * store their result through reaped, and the destructor reads pid_ and result_ to decide what is
 * left to kill and reap. The child's pid is also its group's id, so kill on the negative pid
 * reaches the whole group.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "files.h"

extern char** environ;

namespace flash_migration::testing {
namespace {

std::runtime_error system_error(const std::string& what, int err) {
  return std::runtime_error(what + ": " + std::strerror(err));
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const EnvChange& change : changes) {
    // With the '=' in the prefix, a change to PATH leaves PATHEXT alone. Old entries go before the
    // new one is added, so the later of two changes to one name wins.
    const std::string prefix = change.name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) env.push_back(prefix + *change.value);
  }
  return env;
}

// The pointers lead into texts, which must outlive the result unchanged. The closing null marks
// the end of the list for posix_spawn.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// An empty capture file that the child's stream is pointed at.
std::pair<int, std::string> capture_file(const char* stream) {
  std::string path = temp_root() + "/fm-" + stream + "-XXXXXX";
  // The X's are replaced in place, so path holds the real name afterwards. Close-on-exec keeps
  // this descriptor out of the child, while the copy that dup2 makes there stays open.
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw system_error("mkostemp " + path, errno);
  return {fd, path};
}

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

}  // namespace

RunningProgram::~RunningProgram() {
  // The check on pid_ matters: at -1, the negated value would be 1, the init process. An unreaped
  // child is killed even with kill_group_on_exit_ off, since the waitpid below would otherwise
  // block until it ended by itself.
  if (pid_ > 0 && (kill_group_on_exit_ || !result_)) kill(-pid_, SIGKILL);
  if (pid_ > 0 && !result_) {
    int wstatus = 0;
    while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
  }
  if (wait_handle_ >= 0) close(static_cast<int>(wait_handle_));
  if (!out_path_.empty()) unlink(out_path_.c_str());
  if (!err_path_.empty()) unlink(err_path_.c_str());
}

std::optional<RunResult> RunningProgram::wait_for(std::chrono::milliseconds limit) {
  if (result_) return result_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  for (;;) {
    // Asked before the time is looked at, so a limit of zero still reaps a child that has already
    // ended.
    pid_t got = waitpid(pid_, &wstatus, WNOHANG);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) throw system_error("waitpid", errno);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds, so less than one left counts as expired.
    if (left.count() <= 0) return std::nullopt;
    if (wait_handle_ >= 0) {
      // The descriptor becomes readable when the child ends: no polling interval to tune.
      pollfd p{static_cast<int>(wait_handle_), POLLIN, 0};
      // poll takes an int, so a long wait is split into pieces of at most a minute. Whatever ends
      // the poll, the loop goes back to waitpid for the answer.
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  reaped(decode_status(wstatus));
  // Has to follow reaped, which creates the result_ written to here.
  result_->dumped_core = WIFSIGNALED(wstatus) && WCOREDUMP(wstatus);
  return result_;
}

RunResult RunningProgram::wait() {
  if (result_) return *result_;
  int wstatus = 0;
  while (waitpid(pid_, &wstatus, 0) < 0) {
    if (errno != EINTR) throw system_error("waitpid", errno);
  }
  reaped(decode_status(wstatus));
  result_->dumped_core = WIFSIGNALED(wstatus) && WCOREDUMP(wstatus);
  return *result_;
}

void RunningProgram::signal(int sig) {
  // Once the child is reaped the system may give its pid to another process, so nothing is sent
  // then.
  if (pid_ > 0 && !result_) kill(pid_, sig);
}

void RunningProgram::signal_group(int sig) {
  if (pid_ > 0) kill(-pid_, sig);
}

RunningProgram start_program(const RunOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("start_program: empty argv");
  auto [out_fd, out_path] = capture_file("out");
  auto [err_fd, err_path] = capture_file("err");
  // Owned by the object from here on, so the files go away whatever happens next.
  RunningProgram guard(-1, -1, out_path, err_path);

  // The input file is gone from the directory once the child holds it open.
  std::string in_path = "/dev/null";
  if (options.stdin_text) {
    auto [in_fd, path] = capture_file("in");
    const bool written = write(in_fd, options.stdin_text->data(), options.stdin_text->size()) ==
                         static_cast<ssize_t>(options.stdin_text->size());
    // The child opens the file by its path, with a position of its own, and so reads from the
    // start.
    close(in_fd);
    in_path = path;
    if (!written) {
      unlink(in_path.c_str());
      throw std::runtime_error("cannot write the standard input file " + in_path);
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_path.c_str(), O_RDONLY, 0);
  if (options.null_stdout) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  }
  if (options.null_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  }
  // File actions run in the order they were added. These closes therefore undo the redirections
  // above, and closing from 3 up must come after out_fd and err_fd have been duplicated.
  for (int fd : options.closed) posix_spawn_file_actions_addclose(&actions, fd);
  if (options.standard_streams_only) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  int err = posix_spawn(&pid, c_argv[0], &actions, &attr, c_argv.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(out_fd);
  close(err_fd);
  if (options.stdin_text) unlink(in_path.c_str());
  // posix_spawn returns its error instead of setting errno. The descriptors and the input file are
  // already dealt with here, and guard deletes the capture files as the exception leaves.
  if (err != 0) throw system_error("cannot start " + options.argv[0], err);

  // Where the call fails, -1 makes wait_for fall back to short sleeps.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  RunningProgram running(pid, pidfd < 0 ? -1 : pidfd, std::move(out_path), std::move(err_path));
  // Replaces the time the constructor took, so that elapsed includes the spawn itself.
  running.started_ = started;
  // guard has its own copies of the paths and would delete the files on return, though running now
  // owns them.
  guard.out_path_.clear();
  guard.err_path_.clear();
  return running;
}

bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the name in parentheses, which may itself hold spaces or parentheses.
  const auto after_name = line.rfind(')');
  // In "42 (a) b) S 1" the last ')' is followed by a space and then the state, hence + 2. Z is a
  // zombie and X a dead process.
  return after_name != std::string::npos && after_name + 2 < line.size() &&
         line[after_name + 2] != 'Z' && line[after_name + 2] != 'X';
}

}  // namespace flash_migration::testing
