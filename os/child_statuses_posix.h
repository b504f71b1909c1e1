// Keeps the exit statuses of this process's children for it to wait for. A process whose parent
// ignored SIGCHLD starts with it ignored (the disposition survives exec), and then the system reaps
// each child the moment it ends: a wait finds no child and its status is lost. Both the core, which
// tells a failed tool run by its status, and a package's launcher, which ends with its program's,
// need them. POSIX only; shared with the package part.
//
// Thread-safety: changes a process-wide signal disposition; call it before starting a child.
#ifndef FLASH_MIGRATION_OS_CHILD_STATUSES_POSIX_H_
#define FLASH_MIGRATION_OS_CHILD_STATUSES_POSIX_H_

#include <signal.h>

namespace flash_migration {

// SIGCHLD back to its default action when it is ignored, and without SA_NOCLDWAIT; a handler that
// someone installed stays. It is no setting a technician made: nothing asks for children's
// statuses to be thrown away.
inline void keep_child_statuses() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_IGN && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
  if (current.sa_handler == SIG_IGN) current.sa_handler = SIG_DFL;
  current.sa_flags &= ~SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &current, nullptr);
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_CHILD_STATUSES_POSIX_H_
