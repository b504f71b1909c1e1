// The attributes with which the core and a package's launcher start a child through posix_spawn:
// the signal mask it is to start with, and the signals it gets back with their default action.
// POSIX only; shared with the package part.
//
// Thread-safety: an object belongs to the thread that starts the child.
#ifndef FLASH_MIGRATION_OS_SPAWN_ATTRIBUTES_POSIX_H_
#define FLASH_MIGRATION_OS_SPAWN_ATTRIBUTES_POSIX_H_

#include <signal.h>
#include <spawn.h>

namespace flash_migration {

class SpawnAttributes {
 public:
  SpawnAttributes(const sigset_t& child_mask, const sigset_t& defaults)
      : made_(::posix_spawnattr_init(&attr_) == 0) {
    if (!made_) return;
    ok_ = ::posix_spawnattr_setsigmask(&attr_, &child_mask) == 0 &&
          ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
          ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnAttributes() {
    if (made_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // False when the attributes could not be set; nothing may be started with them then.
  bool ok() const { return ok_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool made_;
  bool ok_ = false;
};

// The signals this process now catches with a handler of its own.
inline sigset_t caught_signals() {
  sigset_t caught;
  sigemptyset(&caught);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 ||
        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN))
      sigaddset(&caught, sig);
  }
  return caught;
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_SPAWN_ATTRIBUTES_POSIX_H_
