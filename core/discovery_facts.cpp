/*
 * Turns the records of a failed port discovery into causes to report, adding to those an
 * inspection has already found. discovery_causes() first surveys the listed ports for USB, then
 * gives each probe at most one cause, testing in a fixed order: already explained, vanished,
 * another maker's device, and last what the probe's duration tells. A closing step covers a
 * listing without any USB port. Missing facts lead to no cause rather than to a guess.
 */
#include "discovery_facts.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "usb_bridges.h"

namespace flash_migration {
namespace {

using Kind = PortIdentity::Kind;

// Whether one of the inspection's causes is about this port.
bool explained(const std::vector<NoDeviceCause>& found, const std::string& device) {
  return std::any_of(found.begin(), found.end(), [&](const NoDeviceCause& cause) {
    return std::visit(
        [&](const auto& c) {
          using Cause = std::decay_t<decltype(c)>;
          // Cause types without a device member compile to false here, so they never suppress a
          // probe's own cause.
          if constexpr (requires(const Cause& x) { x.device; })
            return c.device == device;
          else
            return false;
        },
        cause);
  });
}

// A bridge the inspection found without a port, or a USB device that failed: something is on USB.
bool names_a_usb_device(const NoDeviceCause& cause) {
  return std::holds_alternative<BridgeTaken>(cause) ||
         std::holds_alternative<BridgeWithoutDriver>(cause) ||
         std::holds_alternative<UsbDeviceFailed>(cause);
}

const PortInfo* port_named(const std::vector<PortInfo>& ports, const std::string& device) {
  for (const PortInfo& p : ports)
    if (p.device == device) return &p;
  return nullptr;
}

// Null means either that no identities were gathered or that this port is not among them; callers
// treat both as unknown.
const PortIdentity* identity_of(const FailedDiscovery& discovery, const std::string& device) {
  if (!discovery.identities) return nullptr;
  for (const PortIdentity& id : *discovery.identities)
    if (id.device == device) return &id;
  return nullptr;
}

bool computers_own(const PortIdentity* id) {
  return id != nullptr && (id->kind == Kind::kBuiltIn || id->kind == Kind::kBluetooth);
}

}  // namespace

// The lower bound is exclusive and the upper inclusive; a time between the two is kUnclear and
// yields no cause.
ProbeLength probe_length(std::chrono::steady_clock::duration took) {
  if (took < PORT_NOT_OPENED_BEFORE) return ProbeLength::kPortNotOpened;
  if (took >= CHIP_SILENT_FROM) return ProbeLength::kChipSilent;
  return ProbeLength::kUnclear;
}

std::vector<NoDeviceCause> discovery_causes(const FailedDiscovery& discovery,
                                            const std::vector<NoDeviceCause>& found) {
  bool any_usb = false;
  bool any_silicon_labs = false;
  for (const PortInfo& port : discovery.listed) {
    const PortIdentity* id = identity_of(discovery, port.device);
    if (id == nullptr || id->kind != Kind::kUsb) continue;
    any_usb = true;
    // Gathered over all listed ports before any probe is judged, because one Silicon Labs port
    // anywhere keeps the other USB ports from being reported as NotControllersDevice.
    any_silicon_labs = any_silicon_labs || id->vendor == SILICON_LABS_VENDOR;
  }

  std::vector<NoDeviceCause> causes;
  for (const ProbeRecord& probe : discovery.probes) {
    if (explained(found, probe.device)) continue;
    if (discovery.listed_after && port_named(*discovery.listed_after, probe.device) == nullptr) {
      // The description has to come from the earlier listing, since the port is gone from the
      // later one.
      const PortInfo* first = port_named(discovery.listed, probe.device);
      causes.push_back(PortVanished{probe.device, first ? first->description : std::string()});
      continue;
    }
    const PortIdentity* id = identity_of(discovery, probe.device);
    if (id != nullptr && id->kind == Kind::kUsb && !any_silicon_labs &&
        (known_bridge(id->vendor, id->product) != nullptr || id->vendor == ESPRESSIF_VENDOR)) {
      causes.push_back(
          NotControllersDevice{probe.device, id->vendor, id->product, id->usb_product});
      continue;
    }
    // What its time tells holds only for a port still there after the probes, of a tool that
    // started with its own default settings.
    if (!discovery.listed_after || !probe.started || discovery.esptool_settings_in_force ||
        id == nullptr)
      continue;
    switch (probe_length(probe.took)) {
      case ProbeLength::kPortNotOpened:
        // The computer's own ports are never the controller, whoever holds them.
        if (id->exists && !computers_own(id))
          causes.push_back(PortNotOpened{probe.device, id->holders_looked_for});
        break;
      case ProbeLength::kChipSilent:
        if (id->kind == Kind::kUsb) {
          if (const UsbBridge* bridge = known_bridge(id->vendor, id->product))
            causes.push_back(ChipSilent{probe.device, *bridge, id->usb_product});
        }
        break;
      case ProbeLength::kUnclear:
        break;
    }
  }

  // An empty listing passes too and gives a cause with no ports in it.
  if (discovery.listing_known && discovery.identities && !any_usb &&
      std::none_of(found.begin(), found.end(), names_a_usb_device)) {
    std::vector<std::string> own;
    for (const PortInfo& port : discovery.listed) {
      // One port of unknown or other kind is enough to drop this cause: with a built-in and a
      // Bluetooth port both are named, but with a third, unidentified one only the causes gathered
      // so far are returned.
      if (!computers_own(identity_of(discovery, port.device))) return causes;
      own.push_back(port.device);
    }
    causes.push_back(NoUsbSerialPort{std::move(own)});
  }
  return causes;
}

}  // namespace flash_migration
