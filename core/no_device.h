// Why no device answered. When discovery fails, the run adds one short paragraph after its error
// line for each cause the system can establish: what is wrong, in plain words, and the next step.
// When no cause is known, it adds nothing. The explanation is a plain function of facts: its
// caller (ports.cpp) has the platform gather them, and finding them never opens a serial port.
//
// The part's files are core/no_device*: the causes (no_device_causes.h); those the platform's
// inspection finds (no_device_inspection.h, one source per platform, with Windows's devices in
// no_device_usb_devices.h); those the search itself shows (no_device_discovery.h), and whether
// esptool's own settings leave its probe times telling (no_device_esptool_settings.h). Below it
// lie pieces that others read too: the table of known bridges (usb_bridges.h, from which the .deb's
// device rule is made), capped file reads (plain_file.h, the settings file's too) and SetupAPI's
// device properties (setupapi_device.h, the port listing's too).
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_CORE_NO_DEVICE_H_
#define FLASH_MIGRATION_CORE_NO_DEVICE_H_

#include <string>
#include <vector>

#include "no_device_causes.h"
#include "no_device_discovery.h"

namespace flash_migration {

// One paragraph for each cause, in the order given; ports denied for the same group and reason
// share one. Each paragraph may span lines and ends without a line feed. Every text in a cause
// that comes from outside (a device, process, user or group name) is shown through printable()
// (os/text.h), so that none can act on a terminal or break a line.
std::vector<std::string> cause_paragraphs(const std::vector<NoDeviceCause>& causes);

// The paragraphs behind a failed discovery: for the causes `found` by the platform's inspection of
// its listing (possibly empty), then for those the search itself shows (discovery_causes()).
std::vector<std::string> no_device_paragraphs(const FailedDiscovery& discovery,
                                              std::vector<NoDeviceCause> found);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_NO_DEVICE_H_
