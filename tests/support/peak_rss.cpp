// peak_rss FILE PROGRAM [ARG...]
//
// Runs PROGRAM as its child, with this process's standard streams, waits for it, writes the most
// memory it held resident (the kernel's peak for it and its reaped descendants, in bytes) to FILE,
// and ends with its status (128 + n when a signal ended it). The peak of a child started straight
// from a test would count the test program's own pages, which the child held until its exec; this
// process is small, so the peak is the program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss FILE PROGRAM [ARG...]\n");
    return 2;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "peak_rss: cannot start %s: %s\n", argv[2], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "peak_rss: lost %s: %s\n", argv[2], std::strerror(errno));
      return 2;
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr ||
      std::fprintf(out, "%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024) < 0 ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "peak_rss: cannot write %s\n", argv[1]);
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
