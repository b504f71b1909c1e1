// A bench for whole migrations with the real esptool and no controller: a sandbox for the
// program under test with images like a real build's next to it (tests/chip_sim/make_images.py),
// the simulated chip holding a legacy controller's flash, the stand-in port list naming a plain
// serial console that does not exist and then the chip as a CP210x bridge, and the real esptool
// first on PATH.
//
// esptool reads its configuration from the bench's esptool.cfg (through ESPTOOL_CFGFILE, so
// that no configuration of the machine applies), which only lowers its connection attempts from
// 7 to 2: a chip that never answers is given up in about 1.5 s instead of 5 s a port. Our
// command lines stay as they are. A bench made with EsptoolSettings::kDefaults has esptool run
// with none of its settings (no file, an empty home folder), as a technician's does: the times
// of its probes are then the ones the run reads.
//
// Thread-safety: one per test.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_WORKBENCH_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_WORKBENCH_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"
#include "sandbox.h"
#include "simulated_chip.h"

namespace flash_migration::testing {

// The images of a default run with their offsets, in flashing order.
struct ImageSlot {
  const char* name;
  const char* offset;
  unsigned address;
  const char* file;
};
inline constexpr ImageSlot IMAGE_SLOTS[] = {
    {"bootloader", "0x1000", 0x1000, "bootloader.bin"},
    {"partitions", "0x8000", 0x8000, "partitions.bin"},
    {"boot_app0", "0xE000", 0xE000, "boot_app0.bin"},
    {"firmware", "0x10000", 0x10000, "firmware.bin"},
};

inline constexpr std::string_view BRIDGE_DESCRIPTION = "CP2102N USB to UART Bridge Controller";

// Settings of esptool's own that would change how it talks to the chip; a test's tool runs with
// none of them set.
inline constexpr const char* ESPTOOL_VARIABLES[] = {
    "ESPTOOL_CHIP",
    "ESPTOOL_PORT",
    "ESPTOOL_BAUD",
    "ESPTOOL_BEFORE",
    "ESPTOOL_AFTER",
    "ESPTOOL_FF",
    "ESPTOOL_FM",
    "ESPTOOL_FS",
    "ESPTOOL_STUB_VERSION",
    "ESPTOOL_CONNECT_ATTEMPTS",
    "ESPTOOL_OPEN_PORT_ATTEMPTS",
    "ESPTOOL_ENV_FPGA",
};

// The environment changes that start esptool with none of its own settings, as a technician's
// does: none of ESPTOOL_VARIABLES, no configuration file named, and `home`, an empty folder, as
// its home folder. Inline: the desktop program's tests take it without the bench.
inline std::vector<EnvChange> without_esptool_settings(const std::string& home) {
  std::vector<EnvChange> env;
  for (const char* name : ESPTOOL_VARIABLES) env.push_back({name, std::nullopt});
  env.push_back({"ESPTOOL_CFGFILE", std::nullopt});
  env.push_back({"HOME", home});
  return env;
}

class Workbench {
 public:
  enum class EsptoolSettings {
    kFewAttempts,  // the bench's esptool.cfg: two connection attempts
    kDefaults,     // none at all: no configuration file, an empty home folder
  };

  // `tool` is the real esptool's path.
  explicit Workbench(std::string tool,
                     SimulatedChip::Link link = SimulatedChip::Link::kPseudoTerminal,
                     EsptoolSettings settings = EsptoolSettings::kFewAttempts);

  Sandbox& box() { return box_; }
  const SimulatedChip& chip() const { return chip_; }
  // The plain serial console listed before the chip: a path that does not exist, so that a
  // probe of it fails at once and touches no real port.
  const std::string& console_port() const { return console_port_; }
  // The bytes of one image file next to the program.
  const std::string& image(const std::string& file) const { return images_.at(file); }

  // The environment for the program under test.
  std::vector<EnvChange> environment() const;

  // The flash before the run: a legacy controller's contents, with no erased byte in it.
  static std::string legacy_flash();
  // The flash after a whole migration: the images at their offsets, every other byte erased.
  std::string migrated_flash() const;

 private:
  std::string tool_;
  EsptoolSettings settings_;
  Sandbox box_;
  SimulatedChip chip_;
  std::string console_port_;
  std::map<std::string, std::string> images_;
};

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_WORKBENCH_H_
