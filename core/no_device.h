// Why no device answered. When discovery fails, the run looks for the causes that the system can
// establish from facts of the operating system (port_inspection.h finds them) and adds one short
// paragraph for each after its error line: what is wrong, in plain words, and the next step. When
// no cause is known, it adds nothing. Finding the facts never opens a serial port.
//
// Thread-safety: plain functions over values; no_device_paragraphs() reads the platform record.
#ifndef FLASH_MIGRATION_CORE_NO_DEVICE_H_
#define FLASH_MIGRATION_CORE_NO_DEVICE_H_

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

// A listed port that this user may not open for reading and writing, because its device node
// belongs to a group the process is not in.
struct PortNotPermitted {
  std::string device;
  std::string group;  // its name, or its number when the group database has no name for it
  std::string user;
  // The group database lists the user in the group, but this session's groups were set before.
  bool member_since_login = false;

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

using NoDeviceCause =
    std::variant<PortNotPermitted, PortHeld, BridgeTaken, BridgeWithoutDriver, PortIsPlainFile>;

// One paragraph for each cause, in the order given; ports denied for the same group and reason
// share one. Each paragraph may span lines and ends without a line feed. Every text in a cause
// that comes from outside (a device, process, user or group name) is shown through printable()
// (os/text.h), so that none can act on a terminal or break a line.
std::vector<std::string> cause_paragraphs(const std::vector<NoDeviceCause>& causes);

// The paragraphs for the causes the platform finds behind a failed discovery of `ports` (the
// listing the run had, possibly empty). A failing inspection gives none: it must never take the
// place of the run's own error.
std::vector<std::string> no_device_paragraphs(const std::vector<PortInfo>& ports);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_NO_DEVICE_H_
