#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "settings_file.h"

namespace flash_migration {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `n` bytes; the count read, 0 at the end, -1 on a failure.
ssize_t read_some(int fd, char* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

std::optional<std::string> read_settings_file(const std::string& path) {
  // Asked of the path first, so that a device or FIFO is never opened; asked again of what was
  // opened, in case the path was swapped in between. O_NONBLOCK keeps that open from waiting on a
  // FIFO's writer; it changes nothing for a plain file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = read_some(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;  // it shrank meanwhile
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // It may also have grown meanwhile: read on to its end.
  char more[4096];
  for (;;) {
    const ssize_t got = read_some(fd.get(), more, sizeof more);
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(more, static_cast<std::size_t>(got));
  }
}

}  // namespace flash_migration
