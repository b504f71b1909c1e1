// What the core asks of the operating system, gathered in one process-wide record so that tests
// can stand in for any part of it. Each member starts as the real implementation.
//
// Thread-safety: replace members only while no run is in progress.
#ifndef FLASH_MIGRATION_CORE_PLATFORM_H_
#define FLASH_MIGRATION_CORE_PLATFORM_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery_facts.h"
#include "flash_migration.h"
#include "no_device.h"
#include "process.h"

namespace flash_migration {

struct Platform {
  // Starts argv[0] (a path, or a bare name looked up on PATH) with the rest as its arguments and
  // waits for it. Gives its exit status, or 2 and the reason when it cannot be started.
  std::function<LaunchResult(const std::vector<std::string>& argv, bool silent)> launch;
  // Every serial port, or nullopt when no enumerator is available. Throws on a failed listing.
  std::function<std::optional<std::vector<PortInfo>>()> enumerate_ports;
  // Blocks the calling thread.
  std::function<void(std::chrono::milliseconds)> pause;
  // Absolute path of the running executable as the operating system names it.
  std::function<std::string()> executable_path;
  // Why no device answered on these ports, the listing of a failed discovery (port_inspection.h).
  std::function<std::vector<NoDeviceCause>(const std::vector<PortInfo>& ports)> inspect_ports;
  // What each of these ports is (port_inspection.h); nullopt when the platform cannot tell.
  std::function<std::optional<std::vector<PortIdentity>>(const std::vector<PortInfo>& ports)>
      identify_ports;
  // The clock that times each probe.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Whether esptool has settings of its own in force that change how long a probe runs
  // (esptool_settings.h).
  std::function<bool()> esptool_settings_in_force;
};

// The record in force; never destroyed, so a worker thread may still use it at exit.
Platform& platform();

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_PLATFORM_H_
