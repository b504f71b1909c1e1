/*
 * Opens a pseudo-terminal pair, links the caller's path to the terminal end and keeps the master
 * open until destruction.
 */
#include "silent_terminal.h"

#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace flash_migration::testing {

SilentTerminal::SilentTerminal(const std::string& link, bool locked) {
  int terminal = -1;
  if (openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  const std::string name = ttyname(terminal);
  if (locked) {
    held_ = terminal;
    // The lock lasts only while held_ stays open.
    if (flock(held_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("flock failed");
  } else {
    // The terminal's name stays valid, since the master end is still open.
    close(terminal);
  }
  std::filesystem::create_symlink(name, link);
}

SilentTerminal::~SilentTerminal() {
  if (held_ >= 0) close(held_);
  close(master_);
}

}  // namespace flash_migration::testing
