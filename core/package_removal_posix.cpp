#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "package_unpack.h"

namespace flash_migration {
namespace {

// SIGPIPE too: a console run whose output goes into a pipe that closes early (`| head`).
constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler removes. Filled before any handler is installed and cleared only after all are
// back, so the handler never sees it change; it reads the strings and allocates nothing.
struct SignalRemoval {
  std::vector<std::string> paths;  // deepest last
  std::string dir;
  std::array<bool, kSignals.size()> installed{};
  std::array<struct sigaction, kSignals.size()> previous{};
};

// The calling thread's signal mask from before hold_termination_signals().
sigset_t& held_mask() {
  static sigset_t* mask = new sigset_t;
  return *mask;
}

SignalRemoval& removal() {
  // Never destroyed: a signal may still arrive while static objects are torn down.
  static SignalRemoval* r = new SignalRemoval;
  return *r;
}

void remove_then_resignal(int sig) {
  const SignalRemoval& r = removal();
  // unlink and rmdir are async-signal-safe; the folder list is known, so no directory walk.
  for (auto it = r.paths.rbegin(); it != r.paths.rend(); ++it) {
    if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
  }
  ::rmdir(r.dir.c_str());
  // SA_RESETHAND has put the default action back: this ends the process by the same signal.
  ::raise(sig);
}

}  // namespace

void remove_unpacked(const UnpackedPackage& unpacked) {
  // remove_all does not follow links: it removes a link itself, never what it points to.
  std::error_code ec;
  std::filesystem::remove_all(unpacked.dir, ec);
}

void arm_removal_on_signal(const UnpackedPackage& unpacked) {
  disarm_removal_on_signal();
  SignalRemoval& r = removal();
  r.dir = unpacked.dir;
  r.paths.clear();
  for (const std::string& entry : unpacked.entries) r.paths.push_back(unpacked.dir + "/" + entry);

  struct sigaction action {};
  action.sa_handler = remove_then_resignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    // A program that ignores or handles the signal itself keeps doing so.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
    r.installed[i] = ::sigaction(kSignals[i], &action, &r.previous[i]) == 0;
  }
}

void disarm_removal_on_signal() {
  SignalRemoval& r = removal();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (r.installed[i]) ::sigaction(kSignals[i], &r.previous[i], nullptr);
    r.installed[i] = false;
  }
  r.paths.clear();
  r.dir.clear();
}

void hold_termination_signals() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &held_mask());
}

void release_termination_signals() { pthread_sigmask(SIG_SETMASK, &held_mask(), nullptr); }

}  // namespace flash_migration
