#include "silent_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace flash_migration::testing {

SilentXServer::SilentXServer() {
  for (int n = 2999; n < 3999 && listening_ < 0; ++n) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract name an X client on Linux connects to first: a NUL, then the socket's path.
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    // The path must be free too: a real server there would be found first by some clients.
    if (::access(path.c_str(), F_OK) != 0 &&
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::listen(fd, 16) == 0) {
      listening_ = fd;
      name_ = ":" + std::to_string(n);
    } else {
      ::close(fd);
    }
  }
  if (listening_ < 0) throw std::runtime_error("no free X display number");
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  thread_ = std::thread([this] { serve(); });
}

SilentXServer::~SilentXServer() {
  if (::write(stop_[1], "x", 1) != 1) ::close(stop_[1]);
  thread_.join();
  for (int fd : taken_) ::close(fd);
  ::close(listening_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

void SilentXServer::serve() {
  for (;;) {
    struct pollfd ready[2] = {{listening_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready[1].revents != 0) return;
    const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Held open, never read, never answered.
      taken_.push_back(fd);
      connections_ += 1;
    }
  }
}

}  // namespace flash_migration::testing
