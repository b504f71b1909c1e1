#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plain_file.h"
#include "posix_descriptor.h"
#include "stop.h"

namespace flash_migration {

std::optional<std::string> read_plain_file(const std::string& path, std::size_t cap) {
  // Asked of the path first, so that a device or FIFO is never opened; asked again of what was
  // opened, in case the path was swapped in between. O_NONBLOCK keeps that open from waiting on a
  // FIFO's writer; it changes nothing for a plain file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // The reported size is only a hint: an attribute in /sys reports a page whatever it holds.
  return read_capped(static_cast<std::size_t>(st.st_size), cap, [&](char* into, std::size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd.get(), into, n);
      if (got >= 0 || errno != EINTR) return static_cast<long long>(got);
      // A stop signal interrupted a read that waited (on a network file system, say).
      stop_if_requested();
    }
  });
}

}  // namespace flash_migration
