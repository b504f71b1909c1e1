// Registers a CP210x-like serial port, COM3, in the Windows installation it runs in, as a driver's
// installer would (com_port_registry.h). Wine's SetupAPI lists no ports by itself, so the Windows
// tests run this in their own Wine prefix, through register_com_port.py, which tries again while
// the prefix does not serve yet. Running it again changes nothing. Exits 0 when the port is
// registered, 1 with a line otherwise.
#include <cstdio>
#include <string>

#include "com_port_registry.h"

int main() {
  const std::string failure = flash_migration::testing::register_com_port(
      {.instance_id = L"ROOT\\PORTS\\FLASH_MIGRATION_CP210X",
       .port_name = L"COM3",
       .friendly_name = L"Silicon Labs CP210x USB to UART Bridge (COM3)",
       .hardware_id = L"USB\\VID_10C4&PID_EA60"});
  if (failure.empty()) return 0;
  std::fprintf(stderr, "register_com_port: %s\n", failure.c_str());
  return 1;
}
