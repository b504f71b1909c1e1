// The simulated ESP32 of tests/chip_sim, running as a child process for one test: its flash
// and fault file and its log below a test's directory, and the port name by which esptool
// reaches it (a symbolic link to its pseudo-terminal, or socket://127.0.0.1:PORT). The
// simulator reads the fault file again at each connection, that is at each tool run, so a test
// can change the faults between runs or number them by connection (see tests/chip_sim/faults.py).
//
// Thread-safety: one per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_SIMULATED_CHIP_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_SIMULATED_CHIP_H_

#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace flash_migration::testing {

inline constexpr std::size_t FLASH_SIZE = 4 * 1024 * 1024;

class SimulatedChip {
 public:
  enum class Link { kPseudoTerminal, kTcp };

  // Writes `flash` (FLASH_SIZE bytes) as the chip's contents, starts the simulator with its
  // files in `dir` (the terminal's link at `pty_link`, for kPseudoTerminal) and waits until it
  // is ready. Throws std::runtime_error when it does not come up.
  SimulatedChip(const TempDir& dir, std::string_view flash, Link link, const std::string& pty_link);

  // What esptool is given as --port.
  const std::string& port() const { return port_; }
  // Replaces the fault file, one fault a line; in force from the next connection on.
  void set_faults(const std::vector<std::string>& lines) const;
  // What the flash holds now.
  std::string flash() const;
  // What the chip did, one line an event, each starting with its connection's number.
  std::vector<std::string> log() const;
  // Empty while the simulator runs and has complained of nothing; else what went wrong.
  std::string trouble() const;

 private:
  const TempDir& dir_;
  std::string port_;
  RunningProgram process_;
};

// Where two flash images first differ and how many bytes do; empty when they are the same.
std::string flash_difference(const std::string& actual, const std::string& expected);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_SIMULATED_CHIP_H_
