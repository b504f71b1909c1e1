// Why no device answered, on every platform: the paragraphs the causes become, what Windows'
// device facts mean (the decision behind the SetupAPI query, which tests/windows runs against a
// seeded Wine prefix), and where a failed discovery puts the paragraphs: after its error line,
// which stays as it is.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "console_expected.h"
#include "core_test.h"
#include "no_device.h"
#include "no_device_discovery.h"
#include "no_device_usb_devices.h"
#include "text.h"
#include "usb_bridges.h"

namespace flash_migration::testing {
namespace {

// The dereference relies on the table holding this pair: known_bridge gives a null pointer for a
// pair it does not know, as EveryBridgeIsKnownOnce checks, and this line runs before any test
// starts. Removing the CP210x entry from the table would therefore break the whole test program
// and not just one test.
const UsbBridge kCp210x = *known_bridge(0x10C4, 0xEA60);
// A second maker with another driver, so that the tables can tell a name, USB id or driver taken
// from the bridge's own entry from one that is fixed in the text.
const UsbBridge kCh9102 = *known_bridge(0x1A86, 0x55D4);

// Each row hands one cause to cause_paragraphs and compares the full text, so any change of
// wording has to be repeated here. Within a paragraph, the first line break separates what was
// found from what to do about it.
TEST(NoDeviceTest, EachCauseBecomesOneParagraphWithTheNextStep) {
  const struct {
    const char* label;
    // One type takes every kind of cause, so a single table serves them all. In PortNotPermitted
    // the values after the user name say whether the user joined the group after the login,
    // whether the device rule names this bridge, whether that rule is installed, and where the
    // session is. Rows that stop after the first of these leave the rest at their defaults, which
    // add no note about the rule.
    NoDeviceCause cause;
    // A std::string and not a plain character pointer, because some rows join a literal with
    // shared closing steps such as kCableStep.
    std::string paragraph;
  } cases[] = {
      {"not a member of the port's group",
       PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false},
       "This user (ana) may not open /dev/ttyUSB0: it belongs to the group dialout, and ana is not "
       "a member of it.\nAdd the user to the group with: sudo usermod -aG dialout ana\nThen log "
       "out and log in again, and start the migration again."},
      {"not a member, at the computer, a bridge the device rule would open",
       PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false, true, false,
                        SessionSeat::kAtTheComputer},
       "This user (ana) may not open /dev/ttyUSB0: it belongs to the group dialout, and ana is not "
       "a member of it.\nAdd the user to the group with: sudo usermod -aG dialout ana\nThen log "
       "out and log in again, and start the migration again.\nOr, without any group: install "
       "this program's .deb package, whose device rule lets the person at this computer open the "
       "controller's bridge; then unplug the controller, plug it in again and start the migration "
       "again."},
      {"not a member over SSH, the device rule installed: the group is the way",
       PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false, true, true,
                        SessionSeat::kElsewhere},
       "This user (ana) may not open /dev/ttyUSB0: it belongs to the group dialout, and ana is not "
       "a member of it. This program's device rule is installed, but it opens the controller's "
       "bridge only for the person at the computer, and this session is not there (it is over "
       "SSH, or has no seat): for it, the group is the way.\nAdd the user to the group with: sudo "
       "usermod -aG dialout ana\nThen log out and log in again, and start the migration again."},
      {"added to the group after the login", PortNotPermitted{"/dev/ttyUSB0", "uucp", "ana", true},
       "This user (ana) may not open /dev/ttyUSB0 yet: ana was added to the group uucp, which owns "
       "it, after this session began.\nLog out and log in again (or restart the computer), then "
       "start the migration again."},
      {"root's group is never offered", PortNotPermitted{"/dev/ttyUSB0", "root", "ana", false},
       "This user (ana) may not open /dev/ttyUSB0: it belongs to the group root.\nAsk this "
       "computer's administrator for access to serial ports, then start the migration again."},
      {"held open by programs", PortHeld{"/dev/ttyUSB0", {{4242, "picocom"}, {4250, "picocom"}}},
       "/dev/ttyUSB0 is held open by picocom (process 4242) and picocom (process 4250), so esptool "
       "could not use it.\nClose picocom, then start the migration again."},
      {"held open by ModemManager, a service", PortHeld{"/dev/ttyACM0", {{977, "ModemManager"}}},
       "/dev/ttyACM0 is held open by ModemManager (process 977), so esptool could not use it.\n"
       "Stop ModemManager with: sudo systemctl stop ModemManager\nThen start the migration "
       "again."},
      {"taken by brltty", BridgeTaken{kCp210x, {{812, "brltty"}}, {{812, "brltty"}}},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but it has "
       "no serial port: brltty (process 812) has taken it over USB. brltty is a program for "
       "braille displays and takes such bridges for one.\nIf no braille display is used on this "
       "computer, remove brltty with: sudo apt remove brltty\nThen unplug the controller, plug it "
       "in again and start the migration again."},
      {"taken while brltty runs, the holder unseen", BridgeTaken{kCp210x, {}, {{812, "brltty"}}},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but it has "
       "no serial port: it has been taken over USB, and brltty (process 812) is running. brltty "
       "is a program for braille displays and takes such bridges for one.\nIf no braille display "
       "is used on this computer, remove brltty with: sudo apt remove brltty\nThen unplug the "
       "controller, plug it in again and start the migration again."},
      {"taken by another program", BridgeTaken{kCh9102, {{5150, "serialtool"}}, {}},
       "A WCH CH9102 USB-to-serial bridge (USB id 1a86:55d4) is plugged in, but it has no serial "
       "port: serialtool (process 5150) has taken it over USB.\nClose serialtool. Then unplug the "
       "controller, plug it in again and start the migration again."},
      {"taken by a program nobody can see", BridgeTaken{kCp210x, {}, {}},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but it has "
       "no serial port: another program has taken it over USB.\nClose the program that uses the "
       "bridge. Then unplug the controller, plug it in again and start the migration again."},
      {"taken by another program while brltty runs: that program's advice",
       BridgeTaken{kCp210x, {{5150, "serialtool"}}, {{812, "brltty"}}},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but it has "
       "no serial port: serialtool (process 5150) has taken it over USB.\nClose serialtool. Then "
       "unplug the controller, plug it in again and start the migration again."},
      {"a plain file in the port's place", PortIsPlainFile{"/dev/ttyUSB0", "/dev/ttyUSB0"},
       "/dev/ttyUSB0 is a plain file, not a serial port: a program made it by writing to that name "
       "while no bridge was plugged in, and while it is there the system cannot make the port in "
       "its place.\nRemove it with: sudo rm /dev/ttyUSB0\nThen unplug the controller, plug it in "
       "again and start the migration again."},
      {"a plain file behind a link: the file is removed, not the link",
       PortIsPlainFile{"/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0", "/dev/ttyUSB0"},
       "/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0 leads to /dev/ttyUSB0, a plain file, "
       "not a serial port: a program made it by writing to that name while no bridge was plugged "
       "in, and while it is there the system cannot make the port in its place.\nRemove it with: "
       "sudo rm /dev/ttyUSB0\nThen unplug the controller, plug it in again and start the "
       "migration again."},
      {"a plain file whose name a shell would not take as it is: no command",
       PortIsPlainFile{"/dev/tty USB0;x", "/dev/tty USB0;x"},
       "/dev/tty USB0;x is a plain file, not a serial port: a program made it by writing to that "
       "name while no bridge was plugged in, and while it is there the system cannot make the "
       "port in its place.\nRemove that file as root.\nThen unplug the controller, plug it in "
       "again and start the migration again."},
      {"a group whose name a shell would not take as it is: no command",
       PortNotPermitted{"/dev/ttyUSB0", "serial $(id)", "ana", false},
       "This user (ana) may not open /dev/ttyUSB0: it belongs to the group serial $(id), and ana "
       "is not a member of it.\nAdd the user to the group as root.\nThen log out and log in "
       "again, and start the migration again."},
      {"a user name that would be an option: no command",
       PortNotPermitted{"/dev/ttyUSB0", "dialout", "-o", false},
       "This user (-o) may not open /dev/ttyUSB0: it belongs to the group dialout, and -o is not "
       "a member of it.\nAdd the user to the group as root.\nThen log out and log in again, and "
       "start the migration again."},
      {"a process name with a terminal title, a cleared screen and a line break",
       PortHeld{"/dev/ttyUSB0", {{4242, "\x1b]0;owned\x07\x1b[2Jpico\ncom"}}},
       "/dev/ttyUSB0 is held open by ?]0;owned??[2Jpico?com (process 4242), so esptool could not "
       "use it.\nClose ?]0;owned??[2Jpico?com, then start the migration again."},
      {"Windows: not configured, no driver", BridgeWithoutDriver{kCp210x, 1},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but Windows "
       "has no driver for it (Device Manager shows problem code 1), so it has no COM port.\n"
       "Install the Silicon Labs CP210x USB to UART Bridge VCP driver (from silabs.com). Then "
       "unplug the controller, plug it in again and start the migration again."},
      {"Windows: to be installed again, no driver", BridgeWithoutDriver{kCh9102, 18},
       "A WCH CH9102 USB-to-serial bridge (USB id 1a86:55d4) is plugged in, but Windows has no "
       "driver for it (Device Manager shows problem code 18), so it has no COM port.\nInstall the "
       "WCH CH343SER driver (from wch-ic.com). Then unplug the controller, plug it in again and "
       "start the migration again."},
      {"Windows: no driver installed", BridgeWithoutDriver{kCp210x, 28},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but Windows "
       "has no driver for it (Device Manager shows problem code 28), so it has no COM port.\n"
       "Install the Silicon Labs CP210x USB to UART Bridge VCP driver (from silabs.com). Then "
       "unplug the controller, plug it in again and start the migration again."},
      {"Windows: disabled", BridgeWithoutDriver{kCp210x, 22},
       "A Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60) is plugged in, but it is "
       "disabled in Device Manager (problem code 22), so it has no COM port.\nEnable it in Device "
       "Manager (right-click it, then Enable device), then start the migration again."},
      {"Windows: a driver that failed", BridgeWithoutDriver{kCh9102, 10},
       "A WCH CH9102 USB-to-serial bridge (USB id 1a86:55d4) is plugged in, but its driver does "
       "not work (Device Manager shows problem code 10), so it has no COM port.\nInstall the WCH "
       "CH343SER driver (from wch-ic.com) again. Then unplug the controller, plug it in again and "
       "start the migration again."},
      {"Windows: a USB device that failed to start",
       UsbDeviceFailed{43, "Unknown USB Device (Device Descriptor Request Failed)"},
       "A USB device is plugged in that Windows could not read: Device Manager shows it as "
       "\"Unknown USB Device (Device Descriptor Request Failed)\", with problem code 43.\n" +
           kCableStep},
      {"Windows: the same, no description", UsbDeviceFailed{43, ""},
       "A USB device is plugged in that Windows could not read: Device Manager shows it with "
       "problem code 43.\n" +
           kCableStep},
      {"the bridge works, the chip is silent",
       ChipSilent{"/dev/ttyUSB0", kCp210x, "Velmora Controller"},
       "/dev/ttyUSB0 is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60, \"Velmora "
       "Controller\") that esptool could open, but no ESP32 answered behind it.\n" +
           kChipSilentSteps},
      {"the chip is silent behind a bridge without a product string",
       ChipSilent{"COM3", kCh9102, ""},
       "COM3 is a WCH CH9102 USB-to-serial bridge (USB id 1a86:55d4) that esptool could open, but "
       "no ESP32 answered behind it.\n" +
           kChipSilentSteps},
      {"Linux: not opened, no holder this user can see", PortNotOpened{"/dev/ttyUSB0", true},
       "esptool could not open /dev/ttyUSB0, though this user may open it and no program that "
       "this user can see holds it: most likely a program of another user, or a service, has it "
       "open.\nClose that program (or ask whoever runs it to), then start the migration again."},
      {"Windows: not opened, a holder nothing tells", PortNotOpened{"COM3", false},
       "esptool could not open COM3: most likely another program has it open, such as a serial "
       "monitor, another flashing tool or a second copy of this program.\nClose that program, "
       "then start the migration again."},
      {"a port that vanished during the search",
       PortVanished{"/dev/ttyUSB0", "CP2102N USB to UART Bridge Controller"},
       "/dev/ttyUSB0 (\"CP2102N USB to UART Bridge Controller\") was there when the search "
       "began, but it was gone when the search ended: the cable came loose, or the controller "
       "lost its power.\nPlug the controller in firmly, straight into the computer rather than "
       "through a hub, then start the migration again."},
      {"a vanished port without a description", PortVanished{"COM4", ""},
       "COM4 was there when the search began, but it was gone when the search ended: the cable "
       "came loose, or the controller lost its power.\nPlug the controller in firmly, straight "
       "into the computer rather than through a hub, then start the migration again."},
      {"another bridge, not the controller's",
       NotControllersDevice{"/dev/ttyUSB0", 0x1A86, 0x7523, "USB Serial"},
       "/dev/ttyUSB0 is a WCH CH340 USB-to-serial bridge (USB id 1a86:7523, \"USB Serial\"), not "
       "the controller's: the controller connects through a Silicon Labs CP210x bridge, and no "
       "serial port here is one.\nIf the controller is not plugged in, plug it in with a USB data "
       "cable, then start the migration again."},
      {"an ESP32 board's own USB, not the controller's",
       NotControllersDevice{"/dev/ttyACM0", 0x303A, 0x1001, "USB JTAG/serial debug unit"},
       "/dev/ttyACM0 is the USB port of an ESP32 chip itself (USB id 303a:1001, \"USB "
       "JTAG/serial debug unit\"), not the controller's: the controller connects through a "
       "Silicon Labs CP210x bridge, and no serial port here is one.\nIf the controller is not "
       "plugged in, plug it in with a USB data cable, then start the migration again."},
      {"only the computer's own ports", NoUsbSerialPort{{"/dev/ttyS0", "/dev/rfcomm0"}},
       "Every serial port here is one of the computer's own (built-in or Bluetooth): /dev/ttyS0 "
       "and /dev/rfcomm0. The computer shows no serial port on USB at all, so it does not see the "
       "controller's bridge.\n" +
           kCableStep},
      {"no port listed at all", NoUsbSerialPort{{}},
       "The computer shows no serial port on USB at all, so it does not see the controller's "
       "bridge.\n" +
           kCableStep},
      {"outside texts cannot steer the terminal",
       ChipSilent{"/dev/ttyUSB0\x1b[2J", kCp210x, "Ctl\x1b]0;owned\x07 \"q\" \n"},
       "/dev/ttyUSB0?[2J is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60, "
       "\"Ctl?]0;owned? \"q\" ?\") that esptool could open, but no ESP32 answered behind "
       "it.\n" +
           kChipSilentSteps},
      {"outside texts of a vanished port", PortVanished{"/dev/tty\x07USB0", "CP2102N\r\nERROR: x"},
       "/dev/tty?USB0 (\"CP2102N??ERROR: x\") was there when the search began, but it was gone "
       "when the search ended: the cable came loose, or the controller lost its power.\nPlug the "
       "controller in firmly, straight into the computer rather than through a hub, then start the "
       "migration again."},
  };
  // Rows that differ in one value show which value decides. BridgeTaken with brltty as the holder
  // names it as the one that took the bridge; with no holder known and brltty running, the text
  // says only that it is running; with serialtool as the holder, a running brltty is not mentioned
  // at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing with a list of exactly one paragraph also catches a cause that yields none, or one
    // that spills into a second paragraph.
    EXPECT_EQ(cause_paragraphs({c.cause}), std::vector<std::string>{c.paragraph});
  }
}

// Every text of a cause that comes from outside (a name the system, a device or a program chose)
// may hold anything: none of it may reach the terminal or the log as a control or a line break.
TEST(NoDeviceTest, NoOutsideTextReachesAParagraphRaw) {
  // Puts the same text into each field that the system, a device or a program could fill. It is
  // called once with a plain name and once with a hostile one, so both lists have the same causes
  // at the same index. A kind of cause is covered by this test only once it has an entry here.
  const auto causes_naming = [](const std::string& t) {
    // The fixed names "root", "ModemManager" and "brltty" steer a cause into the paragraph that is
    // worded specially for them, so that the outside text is tried in those wordings too and not
    // only in the general ones.
    return std::vector<NoDeviceCause>{
        PortNotPermitted{t, t, t, false},
        PortNotPermitted{t, t, t, true},
        PortNotPermitted{t, "root", t, false},
        PortHeld{t, {{1, t}, {2, "ModemManager"}}},
        PortHeld{t, {{1, t}}},
        BridgeTaken{kCp210x, {{1, t}}, {{2, "brltty"}}},
        BridgeTaken{kCp210x, {{1, "brltty"}, {2, t}}, {}},
        BridgeTaken{kCp210x, {}, {{2, "brltty"}, {3, t}}},
        PortIsPlainFile{t, t},
        PortIsPlainFile{t, "/dev/ttyUSB0"},
    };
  };
  // "name" is a word a shell takes as it is, so these paragraphs keep their commands and serve as
  // the measure of how many line breaks each cause has by itself.
  const std::vector<NoDeviceCause> plain = causes_naming("name");
  // Mixes terminal escape sequences, a carriage return, a line feed and a tab with bytes outside
  // ASCII, so that replacing only the line breaks, or only the escape character, would not be
  // enough to pass.
  const std::vector<NoDeviceCause> odd =
      causes_naming("\x1b]0;t\x07\x1b[2J\r\n\t\xC2\x9B\xE2\x80\xA8\xE2\x80\xAE\xFF");
  for (std::size_t i = 0; i < odd.size(); ++i) {
    // at(0) throws if a cause yields no paragraph, which fails the test instead of reading past
    // the end of an empty list.
    const std::string paragraph = cause_paragraphs({odd[i]}).at(0);
    // PrintToString escapes the control characters, so a failing paragraph can be shown without
    // doing to the terminal what the test is there to prevent.
    SCOPED_TRACE(::testing::PrintToString(paragraph));
    const std::string plain_paragraph = cause_paragraphs({plain[i]}).at(0);
    // Line breaks cannot simply be forbidden, since the paragraphs have their own, so the count
    // must equal that of the plain twin. It holds even where the odd name loses its command: "Add
    // the user to the group with: sudo usermod ..." and "Add the user to the group as root." are
    // both followed by one break, and the paragraph has two either way.
    EXPECT_EQ(std::count(paragraph.begin(), paragraph.end(), '\n'),
              std::count(plain_paragraph.begin(), plain_paragraph.end(), '\n'));
    std::size_t start = 0;
    // The condition uses <= so that an empty last line is visited as well. For "ab\nc", of size 4,
    // the lines run from 0 to 2 and from 3 to 4; start then becomes 5 and the loop ends.
    for (std::size_t end; start <= paragraph.size(); start = end + 1) {
      // find gives npos, the largest value of its type, when no line break is left; the minimum
      // turns that into the end of the text, so the last line needs no special case.
      end = std::min(paragraph.find('\n', start), paragraph.size());
      const std::string line = paragraph.substr(start, end - start);
      // printable replaces what a terminal must not receive, so a line it leaves unchanged had
      // nothing left to replace. Going line by line keeps the paragraph's own breaks out of the
      // comparison.
      EXPECT_EQ(printable(line), line);
    }
  }
}

// The device rule is named only where it would change something: a bridge it names, with the
// session at the computer and the rule missing, or the rule installed and the session elsewhere.
TEST(NoDeviceTest, TheDeviceRuleIsNamedOnlyWhereItChangesSomething) {
  // The paragraph with no note about the device rule. Every row below must give exactly this text,
  // so a hint that slips into the wrong situation shows up as a difference.
  const std::string plain =
      "This user (ana) may not open /dev/ttyUSB0: it belongs to the group dialout, and ana is not "
      "a "
      "member of it.\nAdd the user to the group with: sudo usermod -aG dialout ana\nThen log out "
      "and log in again, and start the migration again.";
  const struct {
    const char* label;
    // bridge says whether the rule names the device, rule whether it is installed. The two
    // combinations that do add a note stand in the first test: a named bridge at the computer with
    // the rule missing, and a named bridge elsewhere with the rule installed.
    bool bridge, rule;
    // kUnknown must add nothing in either case: advice to install the package would claim that the
    // person is at the computer, and the note on an installed rule would claim that they are not.
    SessionSeat seat;
  } cases[] = {
      {"not a bridge the rule names", false, false, SessionSeat::kAtTheComputer},
      {"at the computer, the rule installed (an inactive session, a bridge plugged before)", true,
       true, SessionSeat::kAtTheComputer},
      {"elsewhere, the rule not installed: it would not serve", true, false,
       SessionSeat::kElsewhere},
      {"where the session is, unknown", true, false, SessionSeat::kUnknown},
      {"where the session is, unknown, the rule installed", true, true, SessionSeat::kUnknown},
      {"elsewhere, not a bridge", false, true, SessionSeat::kElsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The user is not in the group in any row (the false), because the paragraph for a user added
    // since the login has no note to begin with; that is checked after the loop.
    EXPECT_EQ(cause_paragraphs({PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false, c.bridge,
                                                 c.rule, c.seat}}),
              std::vector<std::string>{plain});
  }
  // Added since the login, or root's group: those paragraphs stay as they are.
  EXPECT_EQ(cause_paragraphs({PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", true, true, false,
                                               SessionSeat::kAtTheComputer}})[0]
                .find("device rule"),
            std::string::npos);
  // Ports that share a paragraph share the rule's note when one of them is a bridge.
  const std::vector<std::string> shared =
      cause_paragraphs({PortNotPermitted{"/dev/ttyS0", "dialout", "ana", false, false, false,
                                         SessionSeat::kAtTheComputer},
                        PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false, true, false,
                                         SessionSeat::kAtTheComputer}});
  // The two ports differ only in whether the rule names them, and that difference must not split
  // the paragraph. The assertion also ends the test before shared[0] is read from an empty list.
  ASSERT_EQ(shared.size(), 1u);
  // Searching from the line break on shows that the note begins a line of its own, after the steps
  // for joining the group.
  EXPECT_NE(shared[0].find("\nOr, without any group: install this program's .deb package"),
            std::string::npos);
}

// Ports share a paragraph when group, user and the moment of joining the group agree. Otherwise a
// computer with several serial ports would print the same instructions once for each of them.
TEST(NoDeviceTest, PortsDeniedForOneReasonShareAParagraph) {
  // The denied ports are deliberately not neighbours: a held port and one with another reason
  // stand between them, so joining only adjacent causes would not pass.
  const std::vector<std::string> paragraphs = cause_paragraphs({
      PortNotPermitted{"/dev/ttyS0", "dialout", "ana", false},
      PortHeld{"/dev/ttyACM0", {{1, "x"}}},
      PortNotPermitted{"/dev/ttyUSB0", "dialout", "ana", false},
      PortNotPermitted{"/dev/ttyUSB1", "dialout", "ana", true},
      PortNotPermitted{"/dev/ttyACM1", "dialout", "ana", false},
  });
  // Five causes make three paragraphs: ttyS0, ttyUSB0 and ttyACM1 are joined, ttyACM0 is held by a
  // program, and ttyUSB1 stays apart because its user was added to the group after the login.
  ASSERT_EQ(paragraphs.size(), 3u);
  // The joined paragraph takes the place of its first port and names the ports in the order they
  // came, with the verb in the plural. Cutting at the first line break leaves out the steps, which
  // the first test already pins.
  EXPECT_EQ(paragraphs[0].substr(0, paragraphs[0].find('\n')),
            "This user (ana) may not open /dev/ttyS0, /dev/ttyUSB0 and /dev/ttyACM1: they belong "
            "to the group dialout, and ana is not a member of it.");
  // The held port keeps its place between the two denials, although a port listed after it was
  // moved up into the first paragraph.
  EXPECT_EQ(paragraphs[1].substr(0, paragraphs[1].find(',')),
            "/dev/ttyACM0 is held open by x (process 1)");
  // The word "yet" appears only in the wording for a user who was added after the login, so it
  // tells this paragraph from the first one.
  EXPECT_EQ(paragraphs[2].substr(0, paragraphs[2].find(':')),
            "This user (ana) may not open /dev/ttyUSB1 yet");
}

TEST(NoDeviceTest, EveryBridgeIsKnownOnce) {
  std::set<std::pair<int, int>> ids;
  // The loop variable has to be a reference: the lookup below is compared by address, and a copy
  // would have an address of its own.
  for (const UsbBridge& bridge : KNOWN_BRIDGES) {
    // insert reports false in second when the pair is already in the set, which means that two
    // entries claim the same USB ids.
    EXPECT_TRUE(ids.insert({bridge.vendor, bridge.product}).second)
        << std::hex << bridge.vendor << ":" << bridge.product;
    // Comparing pointers shows that the lookup returns the table's own entry and not merely one
    // with equal ids, so name and driver belong to this bridge.
    EXPECT_EQ(known_bridge(bridge.vendor, bridge.product), &bridge);
    // The Windows paragraphs tell the user to install this driver by name, so an empty one would
    // leave the instruction without an object.
    EXPECT_FALSE(bridge.windows_driver.empty());
  }
  // One half of a known pair is not enough. Here the vendor is known and the product is not; in
  // the next check the product number of the CP210x comes with another vendor.
  EXPECT_EQ(known_bridge(0x10C4, 0x0001), nullptr);
  EXPECT_EQ(known_bridge(0x046D, 0xEA60), nullptr);
}

// An id counts as named only when it has both VID_ and PID_, each followed by four hex digits.
// Upper and lower case are equal, the part in front need not be USB, and what follows is ignored:
// FTDIBUS\COMPORT&VID_0403&PID_6001 gives 0403 and 6001, while PID_EA6 is one digit short and 10G4
// is not hex.
TEST(NoDeviceTest, ReadsUsbIdsFromWindowsDeviceIds) {
  const struct {
    const char* id;
    bool named;
    std::uint16_t vendor, product;
  } cases[] = {
      {"USB\\VID_10C4&PID_EA60&REV_0100", true, 0x10C4, 0xEA60},
      {"USB\\VID_10C4&PID_EA60\\0001", true, 0x10C4, 0xEA60},
      {"usb\\vid_1a86&pid_55d4", true, 0x1A86, 0x55D4},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", true, 0x0403, 0x6001},
      {"USB\\VID_0403&PID_6010&MI_01", true, 0x0403, 0x6010},
      {"HID\\VID_046D", false, 0, 0},
      {"USB\\VID_10C4&PID_EA6", false, 0, 0},
      {"USB\\VID_10G4&PID_EA60", false, 0, 0},
      {"USB\\ROOT_HUB30\\4&1234", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Set anew for each row, so that ids left over from the row before cannot pass for ids read
    // from this one.
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    EXPECT_EQ(usb_ids_of(c.id, vendor, product), c.named);
    // The ids are compared only after a successful read; what the two variables hold after a
    // failed one is left open here.
    if (c.named) {
      EXPECT_EQ(vendor, c.vendor);
      EXPECT_EQ(product, c.product);
    }
  }
}

// Two rules decide. A known bridge with any problem code other than 0 becomes BridgeWithoutDriver,
// and an unknown device counts only with vendor 0000 together with code 43, which becomes
// UsbDeviceFailed. Everything else is passed over, since a mouse receiver without a driver does
// not explain a missing controller.
TEST(NoDeviceTest, OnlyAKnownBridgeWithAProblemCodeIsACause) {
  const struct {
    const char* label;
    // The values are vendor, product, problem code, instance id and, where given, Windows'
    // description. The instance id differs even where two devices lead to one cause, so it cannot
    // be what tells causes apart.
    std::vector<UsbDevice> devices;
    // Repeated causes are dropped. The composite bridge 10C4:EA70 appears as a device and as its
    // function, both with code 28, and gives one cause; the CH9102 with code 10 adds a second.
    // Likewise, two unreadable devices with the same code and description are reported once.
    std::vector<NoDeviceCause> causes;
  } cases[] = {
      {"a CP210x with no driver",
       {{0x10C4, 0xEA60, 28, "USB\\VID_10C4&PID_EA60\\1"}},
       {BridgeWithoutDriver{kCp210x, 28}}},
      {"a CP210x that works", {{0x10C4, 0xEA60, 0, "USB\\VID_10C4&PID_EA60\\1"}}, {}},
      {"an unknown device with no driver", {{0x046D, 0xC52B, 28, "USB\\VID_046D&PID_C52B\\1"}}, {}},
      {"a composite bridge and its function, one cause",
       {{0x10C4, 0xEA70, 28, "USB\\VID_10C4&PID_EA70\\1"},
        {0x10C4, 0xEA70, 28, "USB\\VID_10C4&PID_EA70&MI_00\\2"},
        {0x1A86, 0x55D4, 10, "USB\\VID_1A86&PID_55D4\\3"}},
       {BridgeWithoutDriver{*known_bridge(0x10C4, 0xEA70), 28}, BridgeWithoutDriver{kCh9102, 10}}},
      {"nothing present", {}, {}},
      {"a device that failed before it gave its ids: problem code 43, vendor 0000",
       {{0x0000, 0x0002, 43, "USB\\VID_0000&PID_0002\\5&2A7E3E2&0&1",
         "Unknown USB Device (Device Descriptor Request Failed)"},
        {0x0000, 0x0002, 43, "USB\\VID_0000&PID_0002\\5&2A7E3E2&0&2",
         "Unknown USB Device (Device Descriptor Request Failed)"}},
       {UsbDeviceFailed{43, "Unknown USB Device (Device Descriptor Request Failed)"}}},
      {"code 43 of a device that gave its ids: not ours to explain",
       {{0x046D, 0xC52B, 43, "USB\\VID_046D&PID_C52B\\1", "USB Receiver"}},
       {}},
      {"code 43 of a known bridge: its driver failed",
       {{0x10C4, 0xEA60, 43, "USB\\VID_10C4&PID_EA60\\1", "CP2102N USB to UART Bridge"}},
       {BridgeWithoutDriver{kCp210x, 43}}},
      {"a device of vendor 0000 with another problem",
       {{0x0000, 0x0002, 28, "USB\\VID_0000&PID_0002\\1"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The lists are compared as a whole, so the order counts too: causes must come in the order of
    // the devices.
    EXPECT_EQ(causes_from_usb_devices(c.devices), c.causes);
  }
}

// The kind of a port follows from its instance id and hardware ids together, not from its
// description. COM5 and COM6 both sit under ROOT, yet COM5 is a USB port because its hardware id
// carries USB ids, while COM6 with *PNP0501 is built in.
TEST(NoDeviceTest, AComPortIsWhatItsDeviceIdsSay) {
  using Kind = PortIdentity::Kind;
  // The values are the port name, the instance id, the hardware ids and the description. COM4
  // writes its instance id with a plus sign, VID_0403+PID_6001, and its hardware id in the usual
  // form with an ampersand; the expected result is 0403:6001.
  const std::vector<ComPortDevice> present = {
      {"COM3",
       "USB\\VID_10C4&PID_EA60\\0001",
       {"USB\\VID_10C4&PID_EA60&REV_0100"},
       "CP2102N USB to UART Bridge Controller"},
      {"COM4",
       "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
       {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
       ""},
      {"COM5", "ROOT\\PORTS\\0001", {"USB\\VID_1A86&PID_7523"}, "USB Serial"},
      {"COM1", "ACPI\\PNP0501\\1", {"ACPI\\PNP0501", "*PNP0501"}, ""},
      {"COM6", "ROOT\\PORTS\\0002", {"*PNP0501"}, ""},
      {"COM7",
       "PCI\\VEN_8086&DEV_A13D&SUBSYS_00000000\\3&11583659&0&B3",
       {"PCI\\VEN_8086&DEV_A13D"},
       ""},
      {"COM8",
       "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1",
       {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000"},
       ""},
      {"COM9", "COM0COM\\PORT\\CNCA0", {"com0com\\port"}, ""},
  };
  const struct {
    const char* port;
    Kind kind;
    std::uint16_t vendor, product;
    const char* usb_product;
    // Tells apart two ports whose kind is unknown: COM9 is present but matches no known pattern,
    // while COM10 is not in the list at all. COM10 also begins with COM1, which is present and
    // built in, so names have to match in full.
    bool exists;
  } cases[] = {
      {"COM3", Kind::kUsb, 0x10C4, 0xEA60, "CP2102N USB to UART Bridge Controller", true},
      {"COM4", Kind::kUsb, 0x0403, 0x6001, "", true},
      {"COM5", Kind::kUsb, 0x1A86, 0x7523, "USB Serial", true},
      {"COM1", Kind::kBuiltIn, 0, 0, "", true},
      {"COM6", Kind::kBuiltIn, 0, 0, "", true},
      {"COM7", Kind::kBuiltIn, 0, 0, "", true},
      {"COM8", Kind::kBluetooth, 0, 0, "", true},
      {"COM9", Kind::kUnknown, 0, 0, "", true},
      {"COM10", Kind::kUnknown, 0, 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Starts from the defaults and sets only the fields a row knows about, so the comparison also
    // fails if the function changes a field that no row expects it to touch.
    PortIdentity expected;
    expected.device = c.port;
    expected.kind = c.kind;
    expected.vendor = c.vendor;
    expected.product = c.product;
    expected.usb_product = c.usb_product;
    expected.exists = c.exists;
    expected.holders_looked_for = false;  // nothing on Windows tells who holds a port
    EXPECT_EQ(com_port_identity(c.port, present), expected);
  }
}

// A suite of its own is needed because GoogleTest does not let TEST and TEST_F share one, and
// NoDeviceTest uses TEST. These tests run a whole discovery on the fixture's ports, statuses and
// causes, and read what it printed and what was inspected.
class NoDeviceRunTest : public CoreTest {};

TEST_F(NoDeviceRunTest, ParagraphsFollowTheUnchangedErrorLineAndTravelWithTheAbort) {
  // Two causes of different kinds, so that they cannot be joined and the order of the printed
  // paragraphs can be seen.
  causes = {PortHeld{"/dev/ttyUSB0", {{4242, "picocom"}}}, BridgeTaken{kCp210x, {}, {}}};
  // The expected texts come from the function itself, as the first test already pins their
  // wording; what matters here is where they go and in which order.
  const std::vector<std::string> paragraphs = cause_paragraphs(causes);
  const struct {
    const char* label;
    std::vector<PortInfo> ports;
    std::string error_line;
  } cases[] = {
      {"no port answered", {{"/dev/ttyUSB0", "CP2102"}, {"/dev/ttyS0", ""}}, kNoDeviceLine},
      {"no port listed", {}, kDriverHintLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ports = c.ports;
    // One status for each port, all of them 1, so that the search goes through the whole list and
    // ends without a device. Without ports the list is empty, and the other error line is
    // expected.
    statuses.assign(ports.size(), 1);
    // Both rows run on the same fixture object. Without clearing, the second row would still see
    // the first row's lines, and its inspection would count as two.
    lines.clear();
    inspected.clear();
    const MigrationAbort abort = failed_discovery();
    EXPECT_EQ(abort.code, 1);
    // The abort carries the bare paragraphs, while the printed ones below end in an extra line
    // break; whoever shows them again from the abort has to do the spacing.
    EXPECT_EQ(abort.causes, paragraphs);
    // The error line comes first and is compared in full, so the paragraphs can only be added
    // after it and cannot be worked into it.
    EXPECT_EQ(err_lines(), (std::vector<Line>{err(c.error_line), err(paragraphs[0] + "\n"),
                                              err(paragraphs[1] + "\n")}));
    // The platform is asked once per failed search and not once per port. This holds without ports
    // as well: the inspection then receives an empty list but still takes place.
    ASSERT_EQ(inspected.size(), 1u);
    // Has to come before the loop, which reads inspected[0][i] by the index of the expected ports.
    ASSERT_EQ(inspected[0].size(), c.ports.size());
    for (std::size_t i = 0; i < c.ports.size(); ++i)
      EXPECT_EQ(inspected[0][i].device, c.ports[i].device);
  }
}

// Explaining the failure is an extra: when it finds nothing, or itself throws, the user must still
// get the ordinary error.
TEST_F(NoDeviceRunTest, NothingKnownOrAFailingInspectionLeavesTheErrorAlone) {
  ports = {{"/dev/ttyUSB0", "CP2102"}};
  // Two entries for two searches of one port each, as the list is set once, before the loop.
  statuses = {1, 1};
  // The pass without a failure must come first: the throwing inspection set in the second pass is
  // not taken back, so in the other order both passes would run with it.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "the inspection fails" : "nothing known");
    if (failing) {
      platform().inspect_ports = [](const std::vector<PortInfo>&) -> std::vector<NoDeviceCause> {
        throw std::runtime_error("cannot read /proc");
      };
    }
    lines.clear();
    launches.clear();
    // That an abort comes back at all shows that the runtime_error did not escape in its place;
    // its empty causes show that the exception was not turned into a paragraph either.
    EXPECT_TRUE(failed_discovery().causes.empty());
    // The error line is the last one, so no paragraph and no empty line follows it.
    EXPECT_EQ(lines.back(), err(kNoDeviceLine));
    EXPECT_EQ(lines.size(), 4u);  // Detected ports, the port, its probe, the error
  }
}

TEST_F(NoDeviceRunTest, AFoundDeviceIsNeverInspected) {
  ports = {{"/dev/ttyUSB0", "CP2102"}};
  // There is something to report on purpose: if a successful search did inspect the ports, this
  // cause could turn up in the output and the checks below would notice.
  causes = {BridgeTaken{kCp210x, {}, {}}};
  EXPECT_EQ(find_device_port(), "/dev/ttyUSB0");
  // Inspecting belongs to the failed search alone, so a working controller costs no look at other
  // programs or devices.
  EXPECT_TRUE(inspected.empty());
  // Nothing may go to the error channel when a device was found, not even a hint about the bridge
  // that was taken.
  for (const Line& l : lines) EXPECT_EQ(l.channel, Channel::kStdout);
}

}  // namespace
}  // namespace flash_migration::testing
