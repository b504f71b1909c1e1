#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <string>

#include "stop.h"
#include "stop_request.h"

namespace flash_migration {
namespace {

// SIGQUIT (Ctrl-\ in a terminal, or what a package's launcher passes on) is a request to stop like
// the others: ended at once, the program would leave its tool running.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<pid_t> running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The handling in force before StopSignals, for its destructor. Only one StopSignals lives at a
// time, on the main thread.
struct Previous {
  std::array<bool, kStopSignals.size()> installed{};
  std::array<struct sigaction, kStopSignals.size()> action{};
};
Previous& previous() {
  // Never destroyed: a signal may still come while static objects are torn down.
  static Previous* p = new Previous;
  return *p;
}

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  // The first signal names the stop; every one, a second Ctrl-C included, reaches the child.
  record_stop_request(sig);
  const pid_t child = running_child.load();
  if (child > 0) ::kill(child, sig);
  errno = saved_errno;
}

// The calling thread's mask from before a ChildStart; one launch at a time per thread.
thread_local sigset_t mask_before_child_start;

}  // namespace

StopSignals::StopSignals() {
  stop_request.store(0);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // No SA_RESTART: a blocking call learns of the stop, and launch_process's wait retries by itself.
  action.sa_flags = 0;
  action.sa_mask = stop_signal_set();
  Previous& p = previous();
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    struct sigaction current {};
    p.installed[i] = false;
    if (::sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
    // A program started to ignore a signal (nohup, a background job) keeps ignoring it.
    if (current.sa_handler == SIG_IGN && (current.sa_flags & SA_SIGINFO) == 0) continue;
    p.installed[i] = ::sigaction(kStopSignals[i], &action, &p.action[i]) == 0;
  }
}

StopSignals::~StopSignals() {
  Previous& p = previous();
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (p.installed[i]) ::sigaction(kStopSignals[i], &p.action[i], nullptr);
    p.installed[i] = false;
  }
  stop_request.store(0);
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(signal);
  }
}

int end_by_signal(int signal) {
  if (signal == SIGQUIT) {
    // Its default action dumps a core, and a run that stopped as it was asked to has nothing to
    // show in one; the parent still sees the signal.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
      limit.rlim_cur = 0;
      ::setrlimit(RLIMIT_CORE, &limit);
    }
  }
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // A handler that returned instead of ending the process: the default action then.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  return 128 + signal;
}

ChildStart::ChildStart() {
  const sigset_t stops = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stops, &mask_before_child_start);
}

ChildStart::~ChildStart() { pthread_sigmask(SIG_SETMASK, &mask_before_child_start, nullptr); }

bool ChildStart::stop_requested() const { return stop_request.load() != 0; }

void ChildStart::started(long child) {
  running_child.store(static_cast<pid_t>(child));
  // Another thread may have taken the signal while this one held it back, and found no child.
  if (const int sig = stop_request.load()) ::kill(static_cast<pid_t>(child), sig);
}

void child_ended() { running_child.store(0); }

}  // namespace flash_migration
