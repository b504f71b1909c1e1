#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "child_statuses_posix.h"
#include "posix_error.h"
#include "process.h"
#include "spawn_attributes_posix.h"
#include "stop.h"

extern char** environ;

namespace flash_migration {
namespace {

constexpr int CANNOT_START = 2;

LaunchResult not_started(std::string why) { return {CANNOT_START, std::move(why)}; }

// The system's words for a failed start. A bare name that is nowhere on PATH would otherwise read
// "No such file or directory", as if a file had been named.
std::string why_not_started(int err, const std::string& program) {
  if (err == ENOENT && program.find('/') == std::string::npos) return "not found on PATH";
  return posix_error_text(err);
}

class FileActions {
 public:
  FileActions() : made_(posix_spawn_file_actions_init(&actions_) == 0) {
    if (!made_) err_ = ENOMEM;
  }
  ~FileActions() {
    if (made_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void null_device_on(int fd, int flags) {
    if (err_ == 0) err_ = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0);
  }
  // 0, or the error that kept the actions from being set up.
  int error() const { return err_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool made_;
  int err_ = 0;
};

// A signal whose handler was installed without SA_RESTART makes a wait fail with EINTR; the
// child is still running then, and its port still taken.
template <typename Call>
int retry_on_interrupt(Call call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

LaunchResult launch_process(const std::vector<std::string>& argv, bool silent) {
  if (argv.empty() || argv[0].empty()) return not_started("no program named");
  FileActions actions;
  actions.null_device_on(0, O_RDONLY);
  if (silent) {
    actions.null_device_on(1, O_WRONLY);
    actions.null_device_on(2, O_WRONLY);
  }
  if (actions.error() != 0) return not_started(why_not_started(actions.error(), argv[0]));

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The status is how a failed tool run is told; a parent that ignored SIGCHLD must not take it.
  keep_child_statuses();
  sigset_t child_mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &child_mask);
  pid_t pid;
  {
    ChildStart start;
    if (start.stop_requested()) return not_started("the run was asked to stop");
    // The child gets the signal mask we had before the stop signals were held back, and the
    // default action for every signal we catch: exec would reset those anyway, but this way none
    // of our handlers can run in the child before it.
    SpawnAttributes attributes(child_mask, caught_signals());
    if (!attributes.ok()) return not_started("the child's signal handling could not be set");
    // posix_spawnp reports a failed exec as its result and, unlike execvp, never hands a file
    // without a #! line to /bin/sh.
    const int err =
        posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
    if (err != 0) return not_started(why_not_started(err, argv[0]));
    start.started(pid);
  }

  // Waited for without reaping first: until the stop record forgets the child, its pid must not
  // be free for another process to take, or a late stop could reach a stranger.
  siginfo_t info{};
  const int waited =
      retry_on_interrupt([&] { return waitid(P_PID, pid, &info, WEXITED | WNOWAIT); });
  child_ended();
  int status = 0;
  if (waited < 0 || retry_on_interrupt([&] { return waitpid(pid, &status, 0); }) < 0)
    return {CANNOT_START, {}};
  if (WIFEXITED(status)) return {WEXITSTATUS(status), {}};
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), {}};
  return {CANNOT_START, {}};
}

}  // namespace flash_migration
