// What a failed discovery leaves behind to tell why no chip answered, beyond the facts of the
// inspection (port_inspection.h): how long each probe ran, a second listing of the ports taken
// after the probes, and what the system says each listed port is. The decision that turns these
// into causes (no_device.h) is plain code over values, the same on every platform.
//
// How long a probe of esptool 5 runs tells what it got to do, without reading its output: one
// that cannot open its port (missing, not permitted, locked) ends in about 0.2 s; one that opened
// the port and had no answer tries to connect seven times and ends after about 5.5 s on a
// pseudo-terminal, 7 to 8 s on a real bridge, whose reset lines add their delays. Between the two
// thresholds below nothing is claimed. esptool's own settings (its configuration files and
// ESPTOOL_CONNECT_ATTEMPTS) change those times; while any are in force, the times tell nothing.
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_CORE_DISCOVERY_FACTS_H_
#define FLASH_MIGRATION_CORE_DISCOVERY_FACTS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash_migration.h"
#include "no_device.h"

namespace flash_migration {

// A probe that ended before this had not opened its port.
inline constexpr std::chrono::milliseconds PORT_NOT_OPENED_BEFORE{2500};
// A probe that ran this long had opened its port, and no chip answered on it.
inline constexpr std::chrono::milliseconds CHIP_SILENT_FROM{4500};

enum class ProbeLength {
  kPortNotOpened,  // shorter than PORT_NOT_OPENED_BEFORE
  kUnclear,        // between the two: no claim either way
  kChipSilent,     // CHIP_SILENT_FROM or longer
};

ProbeLength probe_length(std::chrono::steady_clock::duration took);

// One failed probe of the search.
struct ProbeRecord {
  std::string device;
  std::chrono::steady_clock::duration took{};
  // False when esptool itself could not be started: then its time tells nothing of the port.
  bool started = true;
};

// What the system says one listed port is. A fact the platform cannot tell stays at its default.
struct PortIdentity {
  enum class Kind {
    kUnknown,    // nothing said (a pseudo-terminal, a virtual port, a platform that cannot tell)
    kUsb,        // a USB device: a bridge, or a chip's own USB
    kBuiltIn,    // one of the computer's own: a UART on its board or on a card in it
    kBluetooth,  // a Bluetooth serial link
  };

  std::string device;
  Kind kind = Kind::kUnknown;
  std::uint16_t vendor = 0;  // kUsb: the USB ids
  std::uint16_t product = 0;
  std::string usb_product;  // kUsb: the device's own product string, as it gave it; may be empty
  // False when the port's device node is gone (Linux): nothing can have opened it.
  bool exists = true;
  // True when the platform looked for the processes that hold the port open (Linux: /proc) and
  // so would have named any that this user may see.
  bool holders_looked_for = false;

  bool operator==(const PortIdentity&) const = default;
};

// Everything the search knew when it gave up.
struct FailedDiscovery {
  std::vector<PortInfo> listed = {};  // the listing the search began with
  // False when no enumerator was available: then an empty listing says nothing of the ports.
  bool listing_known = true;
  std::vector<ProbeRecord> probes = {};  // in the order they ran
  // The listing taken again after the probes failed; nullopt when it could not be taken.
  std::optional<std::vector<PortInfo>> listed_after = {};
  // esptool's own settings may change how long a probe runs (esptool_settings.h).
  bool esptool_settings_in_force = false;
  // What the platform says each port of `listed` is; nullopt when it cannot tell at all.
  std::optional<std::vector<PortIdentity>> identities = {};
};

// The causes that the probes' times, the second listing and the ports' identities establish,
// beside `found` (the inspection's): at most one for each probed port that none of `found` names,
// in probe order, then one for the search as a whole when every listed port is the computer's
// own. A port that `found` explains gets none, and nothing here is said on a guess.
std::vector<NoDeviceCause> discovery_causes(const FailedDiscovery& discovery,
                                            const std::vector<NoDeviceCause>& found);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_DISCOVERY_FACTS_H_
