/*
 * Forks a child that drops root, runs the callback there and sends its string back through a pipe.
 * The parent reads to the end before it reaps the child, so a long result cannot leave both
 * waiting.
 */
#include "as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace flash_migration::testing {

std::string as_nobody(const std::function<std::string()>& f, const std::vector<gid_t>& groups) {
  if (geteuid() != 0) return f();
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    ADD_FAILURE() << "this system has no user nobody";
    return {};
  }
  const uid_t uid = nobody->pw_uid;
  const std::vector<gid_t> gids = groups.empty() ? std::vector<gid_t>{nobody->pw_gid} : groups;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The groups change first and the user last: after setresuid the child may no longer change
    // its groups.
    if (setgroups(gids.size(), gids.data()) != 0 || setresgid(gids[0], gids[0], gids[0]) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    const std::string result = f();
    const bool written =
        write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(written ? 0 : 4);
  }
  // While the parent's own write end stayed open, read would never report end of file.
  close(fds[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
  return result;
}

}  // namespace flash_migration::testing
