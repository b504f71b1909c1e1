#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "discovery_facts.h"
#include "esptool.h"
#include "flash_migration.h"
#include "no_device.h"
#include "platform.h"
#include "text.h"

namespace flash_migration {
namespace {

constexpr std::string_view NO_DEVICE_MESSAGE =
    "No ESP32 device responded on the detected serial ports.\n"
    "If this is Windows, confirm the Silicon Labs CP210x driver is installed and a COM port is "
    "visible in Device Manager.";

std::string ascii_lower(std::string s) {
  // Taken as unsigned char because std::tolower is undefined for negative values, which bytes
  // above 127 can be in a plain char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool looks_like_bridge(const PortInfo& port) {
  // Only the port's text is lowered, so a token matches only if it is itself lower-case.
  const std::string blob = ascii_lower(port.device + " " + port.description);
  return std::any_of(BRIDGE_TOKENS.begin(), BRIDGE_TOKENS.end(),
                     [&](std::string_view token) { return blob.find(token) != std::string::npos; });
}

}  // namespace

std::vector<PortInfo> list_ports() {
  // No enumerator and no ports look the same to callers: both give an empty list.
  std::optional<std::vector<PortInfo>> ports = platform().enumerate_ports();
  return ports ? std::move(*ports) : std::vector<PortInfo>{};
}

std::string find_device_port() {
  // list_ports(), keeping apart a listing that is empty from one that could not be had.
  std::optional<std::vector<PortInfo>> listed = platform().enumerate_ports();
  const std::vector<PortInfo> ports = listed ? std::move(*listed) : std::vector<PortInfo>{};
  if (ports.empty()) {
    die_with_causes(std::string(DRIVER_HINT),
                    no_device_paragraphs({.listing_known = listed.has_value()}));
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
  die_with_causes(std::string(NO_DEVICE_MESSAGE), no_device_paragraphs(std::move(failed)));
}

}  // namespace flash_migration
