// What the console program's end-to-end tables expect, on every platform: the tool calls as the
// tool contract lists them, the program's fixed texts, and the check of every call the stand-in
// logged. In expected texts and calls @APP@ stands for the directory that holds the program's
// copy; an image's path is @APP@, the platform's separator and the file name. The fixed texts are
// written out here once as literal text, and the core's and the desktop program's tests take
// them from here too (the inline constants need nothing linked).
//
// Thread-safety: constants and plain functions.
#ifndef FLASH_MIGRATION_TESTS_SUPPORT_CONSOLE_EXPECTED_H_
#define FLASH_MIGRATION_TESTS_SUPPORT_CONSOLE_EXPECTED_H_

#include <string>
#include <vector>

#include "tool_log.h"

namespace flash_migration::testing {

struct ExpectedCall {
  std::vector<std::string> args;
  bool silent;  // output to the null device rather than to ours
};

ExpectedCall probe(const std::string& port);
ExpectedCall erase(const std::string& port, const std::string& baud);
ExpectedCall write(const std::string& port, const std::string& baud, const std::string& offset,
                   const std::string& file);
ExpectedCall verify(const std::string& port, const std::string& offset, const std::string& file);

// `a`, then `b`.
std::vector<ExpectedCall> operator+(std::vector<ExpectedCall> a,
                                    const std::vector<ExpectedCall>& b);

// Inline, so that they are made before the tables of a test that includes this header.
// The banner before the summary, with its blank line.
inline const std::string kBanner = R"(======================================
   Velmora Legacy to Dravon Migration
======================================

)";

// The two closing lines of a run, with their blank lines.
inline const std::string kClosing = R"(
Migration flash completed successfully.
Power-cycle the controller and confirm it boots into Dravon.

)";

// The core's error lines as it writes them, with no port at all and with no port that answers; the
// console ends each with a newline of its own.
inline const std::string kDriverHintLine =
    "\nERROR: No serial ports detected. Plug the controller in with a USB data cable.\n"
    "If this is Windows, install the Silicon Labs CP210x USB-to-UART driver first.\n";
inline const std::string kNoDeviceLine =
    "\nERROR: No ESP32 device responded on the detected serial ports.\n"
    "If this is Windows, confirm the Silicon Labs CP210x driver is installed and a COM port is "
    "visible in Device Manager.\n";

// The next steps of two of the no-device paragraphs, the last sentences of each.
// For a cable that carries no data, a plug not in, too little power.
inline const std::string kCableStep =
    "A cable that only charges has no data wires; a plug that is not fully in, a worn cable or a "
    "controller without enough power shows the same. Use a cable known to carry data, plugged "
    "firmly and straight into the computer (not through a hub), check that the controller's "
    "power light is on, then start the migration again.";
// For a bridge that esptool could open with no chip answering behind it.
inline const std::string kChipSilentSteps =
    "Check, in this order:\n1. The controller itself has power (its power light is on), not only "
    "the bridge's USB plug.\n2. The chip goes into its download mode by hand: hold down its BOOT "
    "button (also marked IO0 or FLASH), press and release RESET (or EN), keep BOOT held and start "
    "the migration again (in the desktop program: click Start Migration and confirm), and let go "
    "of BOOT once it says \"Found ESP device\".\n3. With a separate USB adapter, its wires: TX to "
    "RX, RX to TX and GND to GND.";

// The paragraph when the listing was empty: nothing on USB shows at all.
inline const std::string kNoUsbSerialPortParagraph =
    "The computer shows no serial port on USB at all, so it does not see the controller's "
    "bridge.\n" +
    kCableStep;

// The console's error lines with no port at all, and with no port that answers.
inline const std::string kNoPortsErr = kDriverHintLine + "\n";
// What follows the no-ports line when the listing was empty.
inline const std::string kNoUsbSerialPortErr = kNoUsbSerialPortParagraph + "\n\n";
inline const std::string kNoDeviceErr = kNoDeviceLine + "\n";

// Said once, before the error line, when esptool cannot be started.
std::string cannot_start(const std::string& reason);

// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Checks (with gtest's EXPECT) each logged call against the expected one: its arguments with @APP@
// as `app_dir`, the bare name it was started by (found through PATH, not by a path of our own
// making), the null device as its standard input, its output to the null device or to our own
// capture files, and `cwd` as its working directory.
void expect_tool_calls(const std::vector<ToolCall>& calls,
                       const std::vector<ExpectedCall>& expected, const std::string& app_dir,
                       const std::string& cwd);

}  // namespace flash_migration::testing

#endif  // FLASH_MIGRATION_TESTS_SUPPORT_CONSOLE_EXPECTED_H_
