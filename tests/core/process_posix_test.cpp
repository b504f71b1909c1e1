#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core_test.h"
#include "process.h"
#include "run_program.h"
#include "scoped_variable.h"
#include "stop.h"

namespace flash_migration::testing {
namespace {

// These start real children: the process launch is the one piece that no stand-in can vouch for.
// The shell appears here only as a convenient child program that reports what it was given.

TEST(LaunchProcess, ExitStatusesPassThrough) {
  EXPECT_EQ(launch_process({"true"}, false).status, 0);
  EXPECT_EQ(launch_process({"false"}, false).status, 1);
  const LaunchResult r = launch_process({"/bin/sh", "-c", "exit 42"}, false);
  EXPECT_EQ(r.status, 42);
  EXPECT_EQ(r.failure, "");
}

void count_child(int) {}

// A program whose parent ignored SIGCHLD inherits that, and the system would then reap each child
// as it ends: its status, how a failed tool run is told, must still come back. A handler of the
// program's own stays in place.
TEST(LaunchProcess, ExitStatusesPassThroughWhereTheParentIgnoredChildren) {
  struct sigaction before {};
  sigaction(SIGCHLD, nullptr, &before);
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction no_wait {};
  no_wait.sa_handler = count_child;
  no_wait.sa_flags = SA_NOCLDWAIT;
  const struct {
    const char* label;
    struct sigaction disposition;
    void (*handler_after)(int);
  } cases[] = {
      {"SIGCHLD ignored", ignored, SIG_DFL},
      {"a handler with SA_NOCLDWAIT", no_wait, count_child},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    sigaction(SIGCHLD, &c.disposition, nullptr);
    EXPECT_EQ(launch_process({"/bin/sh", "-c", "exit 42"}, false).status, 42);
    EXPECT_EQ(launch_process({"false"}, true).status, 1);
    struct sigaction after {};
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_EQ(after.sa_handler, c.handler_after);
    EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, 0);
  }
  sigaction(SIGCHLD, &before, nullptr);
}

TEST(LaunchProcess, ChildEndedBySignalIsAFailure) {
  const LaunchResult r = launch_process({"/bin/sh", "-c", "kill -KILL $$"}, false);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_EQ(r.failure, "");
}

TEST(LaunchProcess, ArgumentsReachTheChildUnchanged) {
  // Each check fails with its own status, so a mismatch says which argument went wrong.
  EXPECT_EQ(launch_process({"/bin/sh", "-c",
                            "[ \"$#\" = 3 ] || exit 10; [ \"$1\" = 'a b' ] || exit 11; "
                            "[ \"$2\" = '$HOME;*' ] || exit 12; [ \"$3\" = '' ] || exit 13",
                            "sh", "a b", "$HOME;*", ""},
                           false)
                .status,
            0);
}

// Puts `fd` in place of our standard input while it lives.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : saved_(dup(0)) { dup2(fd, 0); }
  ~StandardInputFrom() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

std::string what_stdin_is() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/0", ec).string();
}

TEST(LaunchProcess, StandardInputIsAlwaysTheNullDevice) {
  // Our own standard input is something a child could read from, a pipe holding a typed answer
  // or a file, so a child that inherited it would show.
  TempDir dir;
  const std::string typed = dir.write_file("typed", "y\n");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "y\n", 2), 2);
  const int file_fd = open(typed.c_str(), O_RDONLY);
  ASSERT_GE(file_fd, 0);
  const char* check = "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]";
  for (const int fd : {pipe_fds[0], file_fd}) {
    StandardInputFrom ours(fd);
    SCOPED_TRACE("our standard input: " + what_stdin_is());
    ASSERT_NE(what_stdin_is(), "/dev/null");
    EXPECT_EQ(launch_process({"/bin/sh", "-c", check}, false).status, 0);
    EXPECT_EQ(launch_process({"/bin/sh", "-c", check}, true).status, 0);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(file_fd);
}

TEST(LaunchProcess, SilentSendsOutputToTheNullDeviceOtherwiseInherits) {
  TempDir dir;
  const std::string path = dir.at("captured");
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  const int silent = launch_process({"/bin/sh", "-c", "echo hidden; echo hidden >&2"}, true).status;
  const int loud =
      launch_process({"/bin/sh", "-c", "echo shown; echo shown-err >&2"}, false).status;
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(fd);
  EXPECT_EQ(silent, 0);
  EXPECT_EQ(loud, 0);
  EXPECT_EQ(read_file(path), "shown\nshown-err\n");
}

TEST(LaunchProcess, AnythingThatCannotStartGivesTwoAndTheReason) {
  TempDir dir;
  const auto not_executable = dir.write_file("plain.txt", "#!/bin/sh\nexit 0\n");
  const auto garbage = dir.write_file("garbage", "this is not a program\nexit 0\n");
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  const auto directory = dir.make_dir("a-directory");
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all);
  const struct {
    const char* label;
    std::string program;
    const char* reason;
  } cases[] = {
      {"missing command", "flash-migration-no-such-tool", "not found on PATH"},
      {"missing path", dir.at("absent"), "No such file or directory"},
      {"not executable", not_executable, "Permission denied"},
      {"a script without #!", garbage, "Exec format error"},
      {"a directory", directory, "Permission denied"},
      {"empty name", "", "no program named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const LaunchResult r = launch_process({c.program, "--version"}, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.failure, c.reason);
  }
}

TEST(LaunchProcess, BareNameIsLookedUpOnThePath) {
  TempDir dir;
  const auto tool = dir.write_file("fm-test-tool", "#!/bin/sh\nexit 7\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  const char* old = getenv("PATH");
  const ScopedVariable path("PATH", dir.path() + ":" + (old ? old : ""));
  EXPECT_EQ(launch_process({"fm-test-tool"}, true).status, 7);
}

// ---- Signals while a child runs ----

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// Sends SIGUSR1 to one thread every few milliseconds while it lives.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target)
      : thread_([this, target] {
          while (!done_.load()) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Interrupter() {
    done_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(LaunchProcess, AWaitThatASignalInterruptsGoesOn) {
  // As the console's stop handling installs its handler: without SA_RESTART, so every signal
  // makes the wait fail with EINTR.
  struct sigaction action {
  }, previous{};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  TempDir dir;
  const std::string finished = dir.at("finished");
  interruptions.store(0);
  LaunchResult r;
  {
    Interrupter interrupter(pthread_self());
    r = launch_process({"/bin/sh", "-c", "sleep 0.3; echo yes > \"$0\"; exit 7", finished}, true);
  }
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(interruptions.load(), 0);
  // The child's own status, and it had finished: launch_process did not leave it running.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(std::filesystem::exists(finished));
}

TEST(LaunchProcess, StartsNothingOnceAStopIsRequested) {
  StopSignals stops;
  ASSERT_EQ(raise(SIGTERM), 0);
  TempDir dir;
  const std::string started = dir.at("started");
  const LaunchResult r = launch_process({"/bin/sh", "-c", "touch \"$0\"", started}, true);
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(r.failure.empty());
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST(LaunchProcess, AStopReachesTheRunningChild) {
  StopSignals stops;
  TempDir dir;
  const std::string pidfile = dir.at("child.pid");
  LaunchResult r;
  std::thread stopper([&] {
    // Once the child runs, the program is asked to stop, as by `kill -TERM <our pid>`.
    if (wait_until([&] { return std::filesystem::exists(pidfile); }, std::chrono::seconds(30)))
      kill(getpid(), SIGTERM);
  });
  r = launch_process(
      {"/bin/sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", pidfile},
      true);
  stopper.join();
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(requested_stop(), SIGTERM);
}

}  // namespace
}  // namespace flash_migration::testing
