// Why no device answered. When discovery fails, the run looks for the causes that the system can
// establish from facts of the operating system (port_inspection.h finds them) and from how the
// search went (discovery_facts.h), and adds one short paragraph for each after its error line:
// what is wrong, in plain words, and the next step. When no cause is known, it adds nothing.
// Finding the facts never opens a serial port.
//
// Thread-safety: plain functions over values; no_device_paragraphs() reads the platform record.
#ifndef FLASH_MIGRATION_CORE_NO_DEVICE_H_
#define FLASH_MIGRATION_CORE_NO_DEVICE_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "flash_migration.h"
#include "usb_bridges.h"

namespace flash_migration {

struct Process {
  long pid = 0;
  std::string name;  // the program's name as the system shows it, such as "brltty"

  bool operator==(const Process&) const = default;
};

// A listed port whose name leads to a plain file instead of a device node. Writing to the name as
// root while no bridge is plugged in (sudo sh -c 'cat x > /dev/ttyUSB0') makes such a file, and
// while it is there the system cannot make the port's node in its place.
struct PortIsPlainFile {
  std::string device;
  std::string file;  // the file itself: `device`, or where `device` leads when it is a link

  bool operator==(const PortIsPlainFile&) const = default;
};

// Where this session is, as far as the program's device rule (60-flash-migration.rules, from its
// .deb) cares: the rule opens a bridge it names for the session at the computer's own seat.
enum class SessionSeat {
  kUnknown,
  kAtTheComputer,  // a local session on a seat
  kElsewhere,      // a remote session (SSH) or one without a seat
};

// A listed port that this user may not open for reading and writing, because its device node
// belongs to a group the process is not in.
struct PortNotPermitted {
  std::string device;
  std::string group;  // its name, or its number when the group database has no name for it
  std::string user;
  // The group database lists the user in the group, but this session's groups were set before.
  bool member_since_login = false;
  // What the device rule would change: the port is a bridge the rule names (usb_bridges.h), the
  // rule is installed, and where this session is.
  bool known_bridge = false;
  bool device_rule_installed = false;
  SessionSeat seat = SessionSeat::kUnknown;

  bool operator==(const PortNotPermitted&) const = default;
};

// A listed port that another process holds open.
struct PortHeld {
  std::string device;
  std::vector<Process> holders;

  bool operator==(const PortHeld&) const = default;
};

// A known bridge on USB with no serial port, because a program has claimed it over USB.
struct BridgeTaken {
  UsbBridge bridge;
  std::vector<Process> holders;         // the processes seen holding its USB device open
  std::vector<Process> brltty_running;  // a braille display program, which claims such bridges

  bool operator==(const BridgeTaken&) const = default;
};

// A known bridge on USB that Windows shows with a device problem: no driver, a failed one, or
// disabled.
struct BridgeWithoutDriver {
  UsbBridge bridge;
  unsigned long problem = 0;  // Device Manager's problem code

  bool operator==(const BridgeWithoutDriver&) const = default;
};

// Windows: a USB device that failed to start, so that Windows could not even read its ids
// (problem code 43, shown as an unknown USB device).
struct UsbDeviceFailed {
  unsigned long problem = 0;
  std::string description;  // what Device Manager calls it; may be empty

  bool operator==(const UsbDeviceFailed&) const = default;
};

// The causes below come from how the search went (discovery_facts.h).

// A known bridge that esptool opened, where no chip answered: its probe ran its whole course.
struct ChipSilent {
  std::string device;
  UsbBridge bridge;
  std::string usb_product;  // the bridge's own product string; may be empty

  bool operator==(const ChipSilent&) const = default;
};

// A port that esptool could not open, though no cause above explains it.
struct PortNotOpened {
  std::string device;
  // The platform looked for the processes that hold it and saw none (Linux); false where nothing
  // tells (Windows).
  bool holders_looked_for = false;

  bool operator==(const PortNotOpened&) const = default;
};

// A port of the first listing that the listing taken after the probes no longer has.
struct PortVanished {
  std::string device;
  std::string description;

  bool operator==(const PortVanished&) const = default;
};

// A USB serial port that is not the controller's, where none is: another known bridge, or an
// ESP32 chip's own USB.
struct NotControllersDevice {
  std::string device;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string usb_product;  // may be empty

  bool operator==(const NotControllersDevice&) const = default;
};

// No serial port on USB at all: every listed port is one of the computer's own (built-in or
// Bluetooth), or none was listed.
struct NoUsbSerialPort {
  std::vector<std::string> devices;  // the computer's own ports; empty when none was listed

  bool operator==(const NoUsbSerialPort&) const = default;
};

using NoDeviceCause = std::variant<PortNotPermitted, PortHeld, BridgeTaken, BridgeWithoutDriver,
                                   UsbDeviceFailed, ChipSilent, PortNotOpened, PortVanished,
                                   NotControllersDevice, NoUsbSerialPort, PortIsPlainFile>;

// One paragraph for each cause, in the order given; ports denied for the same group and reason
// share one. Each paragraph may span lines and ends without a line feed. Every text in a cause
// that comes from outside (a device, process, user or group name) is shown through printable()
// (os/text.h), so that none can act on a terminal or break a line.
std::vector<std::string> cause_paragraphs(const std::vector<NoDeviceCause>& causes);

struct FailedDiscovery;

// The paragraphs for the causes the platform finds behind a failed discovery (its listing, possibly
// empty, and its probes), and those the search itself shows (discovery_facts.h). A failing
// inspection gives none: it must never take the place of the run's own error.
std::vector<std::string> no_device_paragraphs(FailedDiscovery discovery);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_NO_DEVICE_H_
