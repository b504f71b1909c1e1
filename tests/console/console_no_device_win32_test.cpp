// The console program end to end on Windows when a bridge has no driver, or a USB device failed to
// start: beside the prefix's COM3, on which no chip answers, a CP210x is plugged in whose driver is
// missing, or an unknown USB device with problem code 43 (registered_device.h). The program's error
// lines stay as they are, and the paragraphs that name the device and COM3 follow.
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

// COM3's probe takes as long as one on a bridge where no chip answers, so that what its time tells
// does not hang on how fast Wine starts the tool: COM3, a CP210x by its hardware id, gets the
// silent-chip paragraph after the inspection's own.
const std::string kCom3Silent =
    "COM3 is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) that esptool could "
    "open, but no ESP32 answered behind it.\n" +
    kChipSilentSteps + "\n\n";

const std::string kProbedCom3 =
    "Detected ports:\n"
    "  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))\n"
    "\n"
    "Probing COM3 ...\n";

TEST(ConsoleNoDriverWin32, ABridgeWithoutItsDriverIsNamedAfterTheErrorLines) {
  const DriverlessBridge bridge;
  ASSERT_TRUE(bridge.ok()) << "registering the device failed, error " << bridge.error();
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_script({"sleep 4600 1"});  // the probe of COM3 fails

  const RunResult r =
      run_program({.argv = {program}, .cwd = box.app_dir(), .env = box.environment()});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out), lines(kProbedCom3));
  EXPECT_EQ(lines(r.err),
            lines(kNoDeviceErr +
                  "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, "
                  "but Windows has no driver for it (Device Manager shows problem code 28), so it "
                  "has no COM port.\nInstall the Silicon Labs CP210x USB to UART Bridge VCP driver "
                  "(from silabs.com). Then unplug the controller, plug it in again and start the "
                  "migration again.\n\n" +
                  kCom3Silent));
}

TEST(ConsoleNoDriverWin32, AUsbDeviceThatFailedToStartIsNamedAfterTheErrorLines) {
  const FailedUsbDevice failed;
  ASSERT_TRUE(failed.ok()) << "registering the device failed, error " << failed.error();
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_script({"sleep 4600 1"});

  const RunResult r =
      run_program({.argv = {program}, .cwd = box.app_dir(), .env = box.environment()});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out), lines(kProbedCom3));
  EXPECT_EQ(lines(r.err),
            lines(kNoDeviceErr +
                  "A USB device is plugged in that Windows could not read: Device Manager shows it "
                  "as \"Unknown USB Device (Device Descriptor Request Failed)\", with problem code "
                  "43.\n" +
                  kCableStep + "\n\n" + kCom3Silent));
}

}  // namespace
}  // namespace flash_migration::testing
