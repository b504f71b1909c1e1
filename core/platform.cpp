#include "platform.h"

#include <thread>

#include "esptool_settings.h"
#include "executable_path.h"
#include "port_inspection.h"
#include "process.h"
#include "serial_ports.h"

namespace flash_migration {

Platform& platform() {
  // Never destroyed: a desktop worker may still be in a run while the process exits.
  static Platform* p = [] {
    auto* made = new Platform;
    made->launch = launch_process;
    made->enumerate_ports = enumerate_serial_ports;
    made->pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    made->executable_path = running_executable_path;
    made->inspect_ports = inspect_ports;
    made->identify_ports = identify_ports;
    made->now = [] { return std::chrono::steady_clock::now(); };
    made->esptool_settings_in_force = [] { return esptool_settings_in_force(); };
    return made;
  }();
  return *p;
}

}  // namespace flash_migration
