// A serial port that opens and where nothing answers: a fresh pseudo-terminal whose other end this
// object holds and never reads or writes, linked where a test wants the port. With `locked`, its
// terminal end is also held open under an exclusive lock, as another esptool holds a port
// (pySerial's exclusive open): then esptool cannot open it. Linux only.
//
// Thread-safety: one object per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SILENT_TERMINAL_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SILENT_TERMINAL_H_

#include <string>

namespace flash_migration::testing {

class SilentTerminal {
 public:
  // Throws std::runtime_error when it cannot be made.
  SilentTerminal(const std::string& link, bool locked = false);
  ~SilentTerminal();
  SilentTerminal(const SilentTerminal&) = delete;
  SilentTerminal& operator=(const SilentTerminal&) = delete;

 private:
  int master_ = -1;
  int held_ = -1;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SILENT_TERMINAL_H_
