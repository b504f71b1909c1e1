// The console program end to end when no device answers for a reason it can tell: the port it
// probed is held open by another program, a real process of this test, which the program finds
// in the real /proc and names after the unchanged error lines. Linux only.
#include <string>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "console_expected.h"
#include "held_port.h"
#include "run_program.h"
#include "sandbox.h"
#include "tool_log.h"

namespace flash_migration::testing {
namespace {

TEST(ConsoleNoDevice, APortHeldOpenIsNamedAfterTheErrorLines) {
  ASSERT_FALSE(console_program().empty()) << "this build has no console program";
  const HeldPort port("picocom");
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_ports(port.device() + "\tUSB Serial\n");
  box.set_script({"1"});  // the probe fails, as it does on a port another program holds; silent

  const RunResult r =
      run_program({.argv = {program}, .cwd = box.app_dir(), .env = box.environment()});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Detected ports:\n  - " + port.device() + " (USB Serial)\n\nProbing " +
                       port.device() + " ...\n");
  EXPECT_EQ(r.err, kNoDeviceErr + port.device() + " is held open by picocom (process " +
                       std::to_string(port.holder()) +
                       "), so esptool could not use it.\nClose picocom, then start the migration "
                       "again.\n\n");
  EXPECT_EQ(box.tool_calls().size(), 1u);
}

}  // namespace
}  // namespace flash_migration::testing
