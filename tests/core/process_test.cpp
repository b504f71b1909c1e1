/*
 * Starts real child programs through launch_process and judges the plain int it returns: the
 * child's exit status, 128 plus the signal number, or 2 when nothing could be started. Arguments
 * and standard input are checked by the child itself, which turns a mismatch into its exit status;
 * output is checked by pointing this process's own descriptors at a file. Tests that change
 * descriptors or PATH put them back before their expectations run, as both belong to the whole
 * process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core_test.h"
#include "process.h"

namespace flash_migration::testing {
namespace {

// These start real children: the launcher is the one piece that no stand-in can vouch for.
// The shell appears here only as a convenient child program that reports what it was given.

TEST(LaunchProcess, ExitStatusesPassThrough) {
  EXPECT_EQ(launch_process({"true"}, false), 0);
  EXPECT_EQ(launch_process({"false"}, false), 1);
  EXPECT_EQ(launch_process({"/bin/sh", "-c", "exit 42"}, false), 42);
}

// $$ is the shell's own process id, so it kills itself and leaves no exit status; SIGKILL is 9,
// which gives 137.
TEST(LaunchProcess, ChildEndedBySignalIsAFailure) {
  const int status = launch_process({"/bin/sh", "-c", "kill -KILL $$"}, false);
  EXPECT_EQ(status, 128 + 9);
}

// After the -c script, "sh" becomes $0, so the three checked arguments are "a b", "$HOME;*" and
// the empty one. A second shell in between would expand or split them.
TEST(LaunchProcess, ArgumentsReachTheChildUnchanged) {
  // Each check fails with its own status, so a mismatch says which argument went wrong.
  EXPECT_EQ(launch_process({"/bin/sh", "-c",
                            "[ \"$#\" = 3 ] || exit 10; [ \"$1\" = 'a b' ] || exit 11; "
                            "[ \"$2\" = '$HOME;*' ] || exit 12; [ \"$3\" = '' ] || exit 13",
                            "sh", "a b", "$HOME;*", ""},
                           false),
            0);
}

TEST(LaunchProcess, StandardInputIsAlwaysTheNullDevice) {
  // readlink inherits the shell's descriptor 0, so its own /proc/self entry shows what the child
  // was given.
  const char* check = "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]";
  EXPECT_EQ(launch_process({"/bin/sh", "-c", check}, false), 0);
  EXPECT_EQ(launch_process({"/bin/sh", "-c", check}, true), 0);
}

TEST(LaunchProcess, SilentSendsOutputToTheNullDeviceOtherwiseInherits) {
  TempDir dir;
  const std::string path = dir.at("captured");
  // Text still buffered here would otherwise be flushed into the captured file after the switch.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  // Both descriptors share one file offset, so the error line lands after the output line instead
  // of over it.
  dup2(fd, 2);
  const int silent = launch_process({"/bin/sh", "-c", "echo hidden; echo hidden >&2"}, true);
  const int loud = launch_process({"/bin/sh", "-c", "echo shown; echo shown-err >&2"}, false);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fd);
  EXPECT_EQ(silent, 0);
  EXPECT_EQ(loud, 0);
  EXPECT_EQ(read_file(path), "shown\nshown-err\n");
}

TEST(LaunchProcess, AnythingThatCannotStartGivesTwo) {
  TempDir dir;
  const auto not_executable = dir.write_file("plain.txt", "#!/bin/sh\nexit 0\n");
  // Executable, but with neither a #! line nor a program format. A launcher that let /bin/sh run
  // such a file, as execvp does, would reach the "exit 0" and return 0 instead of 2.
  const auto garbage = dir.write_file("garbage", "this is not a program\nexit 0\n");
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  const auto directory = dir.make_dir("a-directory");
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  const struct {
    const char* label;
    std::string program;
  } cases[] = {
      {"missing command", "flash-migration-no-such-tool"},
      {"missing path", dir.at("absent")},
      {"not executable", not_executable},
      {"not a program", garbage},
      {"a directory", directory},
      {"empty name", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Launched without silence, so a message from the launcher or from a child would show up in
    // the captures.
    EXPECT_EQ(launch_process({c.program, "--version"}, false), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(LaunchProcess, BareNameIsLookedUpOnThePath) {
  TempDir dir;
  const auto tool = dir.write_file("fm-test-tool", "#!/bin/sh\nexit 7\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const char* old = getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  const int status = launch_process({"fm-test-tool"}, true);
  setenv("PATH", saved.c_str(), 1);
  // 7 comes from the script alone; a failed lookup would give 2.
  EXPECT_EQ(status, 7);
}

}  // namespace
}  // namespace flash_migration::testing
