// The settings file in what only POSIX has: a FIFO in its place, and a file its reader may not
// open (permission bits, and root, which reads any file).
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core_test.h"
#include "locations.h"
#include "settings.h"

namespace flash_migration::testing {
namespace {

// Runs `f` as a user who is not root: in a child that gives root up when the test runs as root, as
// CI does. Gives what `f` returns.
std::string as_unprivileged_user(const std::function<std::string()>& f) {
  if (geteuid() != 0) return f();
  int fds[2];
  if (pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    const std::string result = f();
    const bool written =
        write(fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    _exit(written ? 0 : 4);
  }
  close(fds[1]);
  std::string result;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child wait status " << status;
  return result;
}

class SettingsPosixTest : public CoreTest {
 protected:
  SettingsPosixTest() { set_dirs(scratch.make_dir("app"), scratch.make_dir("bundle")); }
  TempDir scratch;
};

TEST_F(SettingsPosixTest, FifoInPlaceOfTheFileDoesNotHang) {
  const std::string fifo = scratch.at("app/migration_version.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  EXPECT_EQ(load_cfg().version, "b");
}

TEST_F(SettingsPosixTest, UnreadableFileIsPassedOver) {
  const auto p = scratch.write_file("app/migration_version.json", R"({"version":"a"})");
  std::filesystem::permissions(p, std::filesystem::perms::none);
  scratch.write_file("bundle/migration_version.json", R"({"version":"b"})");
  // Root reads any file, so there the settings are loaded by a child that gives root up. It must
  // still see the file, or the test would pass for a missing one.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
  EXPECT_EQ(as_unprivileged_user(
                [&] { return std::to_string(path_exists(p)) + " " + load_cfg().version; }),
            "1 b");
}

}  // namespace
}  // namespace flash_migration::testing
