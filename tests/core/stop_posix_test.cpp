#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core_test.h"
#include "stop.h"

namespace flash_migration::testing {
namespace {

void test_handler(int) {}

// With a null new action, sigaction() only reports the current one and changes nothing.
struct sigaction handling_of(int sig) {
  struct sigaction current {};
  sigaction(sig, nullptr, &current);
  return current;
}

// Sets a signal's handling for the length of a test.
class SignalHandling {
 public:
  SignalHandling(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previous_);
  }
  ~SignalHandling() { sigaction(sig_, &previous_, nullptr); }

 private:
  int sig_;
  struct sigaction previous_ {};
};

TEST(StopSignals, EachStopSignalRequestsAStopAndTheFirstNamesIt) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_name(sig));
    StopSignals stops;
    EXPECT_EQ(requested_stop(), 0);
    EXPECT_NO_THROW(stop_if_requested());
    ASSERT_EQ(raise(sig), 0);  // the process lives on
    // A second, different signal must not replace the first.
    ASSERT_EQ(raise(sig == SIGINT ? SIGTERM : SIGINT), 0);
    EXPECT_EQ(requested_stop(), sig);
    try {
      stop_if_requested();
      ADD_FAILURE() << "no stop";
    } catch (const MigrationStopped& stop) {
      EXPECT_EQ(stop.signal, sig);
    }
  }
  EXPECT_EQ(requested_stop(), 0);
}

TEST(StopSignals, AnIgnoredSignalStaysIgnoredAndTheEarlierHandlingComesBack) {
  SignalHandling ignored(SIGHUP, SIG_IGN);
  SignalHandling handled(SIGTERM, test_handler);
  {
    // The inner block ends this object before the checks on the restored handling.
    StopSignals stops;
    EXPECT_EQ(handling_of(SIGHUP).sa_handler, SIG_IGN);
    EXPECT_NE(handling_of(SIGTERM).sa_handler, test_handler);
    // Without SA_RESTART, so that a wait learns of the stop.
    EXPECT_EQ(handling_of(SIGTERM).sa_flags & SA_RESTART, 0);
    // SIGHUP was ignored beforehand, so raising it must leave no request.
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_EQ(requested_stop(), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_EQ(requested_stop(), SIGTERM);
  }
  EXPECT_EQ(handling_of(SIGTERM).sa_handler, test_handler);
  EXPECT_EQ(handling_of(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(handling_of(SIGINT).sa_handler, SIG_DFL);
  EXPECT_EQ(requested_stop(), 0);
}

TEST(StopSignals, EndingBySignalEndsTheProcessByThatSignal) {
  EXPECT_EXIT(end_by_signal(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
  // Also when the handler in place returns, and while the signal is held back.
  EXPECT_EXIT(
      {
        SignalHandling handled(SIGHUP, test_handler);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        end_by_signal(SIGHUP);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// A launch holds the stop signals back on its own thread from its last look at the stop record
// until the child is known. A stop that another thread takes in that time finds no child to pass
// on to; the child started next must still get it, or it would run on after the program stopped.
TEST(ChildStart, AStopTakenOnAnotherThreadWhileTheStartIsHeldBackReachesTheNewChild) {
  StopSignals stops;
  pid_t child = -1;
  {
    ChildStart start;
    ASSERT_FALSE(start.stop_requested());
    std::thread other([] {
      // It inherited this thread's mask: let the stop signals through here, then take one.
      sigset_t stop_set;
      sigemptyset(&stop_set);
      sigaddset(&stop_set, SIGTERM);
      pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
      raise(SIGTERM);  // handled on this thread before raise returns
    });
    other.join();
    ASSERT_EQ(requested_stop(), SIGTERM);
    child = fork();
    if (child == 0) {
      // What exec would leave: the default action, and nothing held back. Ends by itself if no
      // stop comes.
      signal(SIGTERM, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      sleep(10);
      _exit(0);
    }
    ASSERT_GT(child, 0);
    start.started(child);
  }
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  child_ended();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << "the child was not stopped: wait status " << status;
}

}  // namespace
}  // namespace flash_migration::testing
