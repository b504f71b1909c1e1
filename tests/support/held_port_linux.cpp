/*
 * Makes a pseudo-terminal and forks a child that opens its device end and then sleeps, so that
 * another process, under a chosen name, holds the port. The constructor returns normally once the
 * child has reported over a pipe that its open succeeded, and throws otherwise. The destructor
 * kills and reaps the child before it closes the master end.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "held_port.h"

namespace flash_migration::testing {
namespace {

[[noreturn]] void failed(const std::string& step) {
  throw std::runtime_error("holding a port: " + step + ": " + std::strerror(errno));
}

}  // namespace

HeldPort::HeldPort(const std::string& holder_name) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) failed("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) failed("unlocking the pseudo-terminal");
  const char* name = ptsname(master_);
  if (name == nullptr) failed("ptsname");
  device_ = name;

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) failed("pipe2");
  holder_ = fork();
  if (holder_ < 0) failed("fork");
  if (holder_ == 0) {
    // Only what is safe after fork: the name, the port, the word that it is held, then waiting.
    prctl(PR_SET_NAME, holder_name.c_str(), 0, 0, 0);
    const int port = open(device_.c_str(), O_RDWR | O_NOCTTY);
    const char word = port >= 0 ? 'y' : 'n';
    if (write(ready[1], &word, 1) != 1 || port < 0) _exit(1);
    for (;;) pause();
  }
  // The parent has to drop its own write end: while that is open, the read below would see no
  // end-of-file if the child died without writing, and would block.
  close(ready[1]);
  char word = 0;
  const ssize_t n = read(ready[0], &word, 1);
  close(ready[0]);
  if (n != 1 || word != 'y') {
    kill(holder_, SIGKILL);
    waitpid(holder_, nullptr, 0);
    close(master_);
    throw std::runtime_error("holding a port: the child could not open " + device_);
  }
}

HeldPort::~HeldPort() {
  kill(holder_, SIGKILL);
  waitpid(holder_, nullptr, 0);
  close(master_);
}

}  // namespace flash_migration::testing
