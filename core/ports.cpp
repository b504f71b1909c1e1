#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "esptool.h"
#include "flash_migration.h"
#include "no_device.h"
#include "no_device_causes.h"
#include "no_device_discovery.h"
#include "platform.h"
#include "text.h"

namespace flash_migration {
namespace {

constexpr std::string_view NO_DEVICE_MESSAGE =
    "No ESP32 device responded on the detected serial ports.\n"
    "If this is Windows, confirm the Silicon Labs CP210x driver is installed and a COM port is "
    "visible in Device Manager.";

std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool looks_like_bridge(const PortInfo& port) {
  const std::string blob = ascii_lower(port.device + " " + port.description);
  return std::any_of(BRIDGE_TOKENS.begin(), BRIDGE_TOKENS.end(),
                     [&](std::string_view token) { return blob.find(token) != std::string::npos; });
}

// The paragraphs behind a failed discovery, with what the platform tells besides the search's own
// facts. A failing inspection gives none: it must never take the place of the run's own error.
// Each later fact may fail alone, and then only the causes that need it are not said.
std::vector<std::string> explain_no_device(FailedDiscovery discovery) {
  std::vector<NoDeviceCause> found;
  try {
    found = platform().inspect_ports(discovery.listed);
  } catch (const std::exception&) {
    return {};
  }
  if (!discovery.probes.empty()) {
    try {
      discovery.listed_after = platform().enumerate_ports();
    } catch (const std::exception&) {
      discovery.listed_after.reset();
    }
  }
  try {
    discovery.esptool_settings_in_force = platform().esptool_settings_in_force();
  } catch (const std::exception&) {
    discovery.esptool_settings_in_force = true;
  }
  try {
    discovery.identities = platform().identify_ports(discovery.listed);
  } catch (const std::exception&) {
    discovery.identities.reset();
  }
  return no_device_paragraphs(discovery, std::move(found));
}

}  // namespace

std::vector<PortInfo> list_ports() {
  std::optional<std::vector<PortInfo>> ports = platform().enumerate_ports();
  return ports ? std::move(*ports) : std::vector<PortInfo>{};
}

std::string find_device_port() {
  // list_ports(), keeping apart a listing that is empty from one that could not be had.
  std::optional<std::vector<PortInfo>> listed = platform().enumerate_ports();
  const std::vector<PortInfo> ports = listed ? std::move(*listed) : std::vector<PortInfo>{};
  if (ports.empty()) {
    die_with_causes(std::string(DRIVER_HINT),
                    explain_no_device({.listing_known = listed.has_value()}));
  }

  emit("Detected ports:");
  // The names come from the system and from the device (a USB product string): shown printable,
  // and passed to the tool as they are.
  for (const PortInfo& p : ports)
    emit("  - " + printable(p.device) + " (" + printable(p.description) + ")");

  // Bridges first; stable, so each group keeps the enumerator's order.
  std::vector<PortInfo> candidates = ports;
  std::stable_partition(candidates.begin(), candidates.end(), looks_like_bridge);

  FailedDiscovery failed{.listed = ports};
  for (const PortInfo& p : candidates) {
    emit("\nProbing " + printable(p.device) + " ...");
    const TimedToolRun probe = run_esptool_timed(probe_args(p.device), /*silent=*/true);
    if (probe.status == 0) {
      emit("Found ESP device on " + printable(p.device) + "\n");
      return p.device;
    }
    failed.probes.push_back({p.device, probe.took, probe.started});
  }
  die_with_causes(std::string(NO_DEVICE_MESSAGE), explain_no_device(std::move(failed)));
}

}  // namespace flash_migration
