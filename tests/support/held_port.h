// A serial port that another program holds open, as a technician's serial monitor would: the
// terminal end of a fresh pseudo-terminal, opened by a child process that takes the name it is
// given (as /proc/<pid>/comm shows it) and waits until the HeldPort goes away. Linux only.
//
// Thread-safety: one object per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_HELD_PORT_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_HELD_PORT_H_

#include <sys/types.h>

#include <string>

namespace flash_migration::testing {

class HeldPort {
 public:
  // Returns once the child holds the port open. Throws std::runtime_error when it cannot.
  explicit HeldPort(const std::string& holder_name);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  // The port's device path, such as /dev/pts/3.
  const std::string& device() const { return device_; }
  pid_t holder() const { return holder_; }

 private:
  int master_ = -1;
  pid_t holder_ = -1;
  std::string device_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_HELD_PORT_H_
