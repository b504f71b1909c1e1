// The console program end to end on Windows when a bridge has no driver: beside the prefix's COM3,
// on which no chip answers, a CP210x is plugged in whose driver is missing (registered_device.h).
// The program's error lines stay as they are, and the paragraph that names the driver follows.
#include <gtest/gtest.h>

#include <string>

#include "built_programs.h"
#include "console_expected.h"
#include "files.h"
#include "registered_device.h"
#include "run_program.h"
#include "sandbox.h"

namespace flash_migration::testing {
namespace {

TEST(ConsoleNoDriverWin32, ABridgeWithoutItsDriverIsNamedAfterTheErrorLines) {
  const DriverlessBridge bridge;
  ASSERT_TRUE(bridge.ok()) << "registering the device failed, error " << bridge.error();
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_script({"1"});  // the probe of COM3 fails

  const RunResult r =
      run_program({.argv = {program}, .cwd = box.app_dir(), .env = box.environment()});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out), lines("Detected ports:\n"
                                "  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))\n"
                                "\n"
                                "Probing COM3 ...\n"));
  EXPECT_EQ(lines(r.err),
            lines(kNoDeviceErr +
                  "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, "
                  "but Windows has no driver for it (Device Manager shows problem code 28), so it "
                  "has no COM port.\nInstall the Silicon Labs CP210x USB to UART Bridge VCP driver "
                  "(from silabs.com). Then unplug the controller, plug it in again and start the "
                  "migration again.\n\n"));
}

}  // namespace
}  // namespace flash_migration::testing
