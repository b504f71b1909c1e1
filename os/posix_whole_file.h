// A whole file read into memory with the system's own calls, for the part that links nothing but
// the C library (the package launcher): a /proc file, or a library it looks into. No cap: for files
// whose size the caller knows to be small or wants whole. POSIX only; shared by the package part.
//
// Thread-safety: touches only the file it reads; call from any thread.
#ifndef FLASH_MIGRATION_OS_POSIX_WHOLE_FILE_H_
#define FLASH_MIGRATION_OS_POSIX_WHOLE_FILE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix_descriptor.h"

namespace flash_migration {

// Reads the whole file at `path` into `out`; false, with the reason (an errno value) in `error`,
// when it cannot be opened or read. A read that a signal interrupts goes on.
inline bool read_whole_file(const std::string& path, std::string& out, int& error) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    error = errno;
    return false;
  }
  out.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_POSIX_WHOLE_FILE_H_
