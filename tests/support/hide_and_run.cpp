// hide_and_run FILE... -- PROGRAM [ARG...]
//
// Runs PROGRAM in a mount namespace of its own in which every FILE reads as empty: the null device
// is bound over it. So a test can take the system's copy of a library away from one program and
// from nothing else on the machine. Needs the administrator's rights (CI runs as root).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

int main(int argc, char** argv) {
  int program = 1;
  while (program < argc && std::string_view(argv[program]) != "--") ++program;
  if (program + 1 >= argc) {
    std::fprintf(stderr, "usage: hide_and_run FILE... -- PROGRAM [ARG...]\n");
    return 2;
  }
  // Private, so that the binds stay in this namespace and never reach the machine's own.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::fprintf(stderr, "hide_and_run: cannot make a mount namespace: %s\n", std::strerror(errno));
    return 2;
  }
  for (int i = 1; i < program; ++i) {
    if (::mount("/dev/null", argv[i], nullptr, MS_BIND, nullptr) != 0) {
      std::fprintf(stderr, "hide_and_run: cannot hide %s: %s\n", argv[i], std::strerror(errno));
      return 2;
    }
  }
  ::execv(argv[program + 1], argv + program + 1);
  std::fprintf(stderr, "hide_and_run: cannot start %s: %s\n", argv[program + 1],
               std::strerror(errno));
  return 2;
}
