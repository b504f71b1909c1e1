#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "process.h"

extern char** environ;

namespace flash_migration {
namespace {

constexpr int CANNOT_START = 2;

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void null_device_on(int fd, int flags) {
    ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0) == 0;
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

}  // namespace

int launch_process(const std::vector<std::string>& argv, bool silent) {
  if (argv.empty() || argv[0].empty()) return CANNOT_START;
  FileActions actions;
  actions.null_device_on(0, O_RDONLY);
  if (silent) {
    actions.null_device_on(1, O_WRONLY);
    actions.null_device_on(2, O_WRONLY);
  }
  if (!actions.ok()) return CANNOT_START;

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // posix_spawnp reports a failed exec as its result and, unlike execvp, never hands a file
  // without a #! line to /bin/sh.
  pid_t pid;
  if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0)
    return CANNOT_START;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return CANNOT_START;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return CANNOT_START;
}

}  // namespace flash_migration
