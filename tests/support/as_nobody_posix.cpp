/*
 * Forks a child that gives up root for good, runs the callback there and sends its string back
 * through a pipe. The child's exit status tells which stage failed: 5 for the group file, 3 for
 * the change of user, 4 for writing the result.
 */
#include "as_nobody.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace flash_migration::testing {
namespace {

// Where group_database is to stand as /etc/group: the child's own mount namespace, whose mounts
// stay private, with the file bound over /etc/group.
bool see_as_group_database(const std::string& group_database) {
  // A new namespace starts with the mount propagation of the old one, so the bind has to wait
  // until every mount is private.
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(group_database.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

std::string as_nobody(const std::function<std::string()>& f, const std::vector<gid_t>& groups,
                      const std::string& group_database) {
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
    if (!group_database.empty() && !see_as_group_database(group_database)) _exit(5);
    // The groups go first and the user last, because a process that is no longer root may not
    // change its groups.
    if (setgroups(gids.size(), gids.data()) != 0 || setresgid(gids[0], gids[0], gids[0]) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    const std::string result = f();
    const bool written =
        write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(written ? 0 : 4);
  }
  // While the parent holds a write end, the read loop below would never see the end of the pipe.
  close(fds[1]);
  std::string result;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  close(fds[0]);
  int status = 0;
  // Reaped only after the pipe is drained: a child with more text than the pipe holds blocks in
  // write() until someone reads.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
  return result;
}

}  // namespace flash_migration::testing
