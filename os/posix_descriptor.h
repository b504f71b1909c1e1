// The owner of a POSIX file descriptor, closed when its owner goes: the POSIX counterpart of
// Handle in win32_handles.h. Not std::unique_ptr, whose empty value is null: descriptor 0 is a
// descriptor, and -1 is the one that means none. POSIX only; shared by the core and the package
// part.
//
// Thread-safety: an owner belongs to one thread at a time.
#ifndef FLASH_MIGRATION_OS_POSIX_DESCRIPTOR_H_
#define FLASH_MIGRATION_OS_POSIX_DESCRIPTOR_H_

#include <unistd.h>

#include <utility>

namespace flash_migration {

// Closes what it holds; a negative value means nothing is held.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Closes now, so that a failed final write (reported by close on some file systems) is seen.
  int release_and_close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_OS_POSIX_DESCRIPTOR_H_
