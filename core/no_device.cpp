#include "no_device.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "text.h"

namespace flash_migration {
namespace {

// "a", "a and b", "a, b and c".
std::string list_words(const std::vector<std::string>& items) {
  // Stays empty for an empty list, so callers check for holders first where the sentence would
  // otherwise have a gap.
  std::string words;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) words += i + 1 == items.size() ? " and " : ", ";
    words += items[i];
  }
  return words;
}

// "a", "a and b", "a, b and c", each item shown through printable().
std::string list_printable(const std::vector<std::string>& items) {
  std::vector<std::string> shown;
  for (const std::string& item : items) shown.push_back(printable(item));
  return list_words(shown);
}

std::string process_words(const std::vector<Process>& processes) {
  std::vector<std::string> items;
  for (const Process& p : processes)
    items.push_back(printable(p.name) + " (process " + std::to_string(p.pid) + ")");
  return list_words(items);
}

// Keeps the first occurrence of each name, in order. Two processes of one program are thus both
// listed with their numbers by process_words(), while the advice to close the program names it
// once.
std::vector<std::string> names_of(const std::vector<Process>& processes) {
  std::vector<std::string> names;
  for (const Process& p : processes) {
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == p.name;
    if (!seen) names.push_back(p.name);
  }
  return names;
}

// Whether a shell takes `word` as one word, as it is, and a command as no option: a command shown
// for copying must do nothing but what it says, whatever a name holds.
bool plain_shell_word(const std::string& word) {
  return !word.empty() && word[0] != '-' &&
         word.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
             "/._+:@%,=-") == std::string::npos;
}

bool any_named(const std::vector<Process>& processes, const std::string& name) {
  for (const Process& p : processes)
    if (p.name == name) return true;
  return false;
}

std::string usb_id_words(std::uint16_t vendor, std::uint16_t product) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
  return ids;
}

std::string bridge_words(const UsbBridge& bridge) {
  return "A " + std::string(bridge.chip) + " USB-to-serial bridge (USB id " +
         usb_id_words(bridge.vendor, bridge.product) + ")";
}

// "(USB id 10c4:ea60)", or with the device's own product string: (USB id 10c4:ea60, "...").
std::string usb_device_words(std::uint16_t vendor, std::uint16_t product,
                             const std::string& usb_product) {
  return "(USB id " + usb_id_words(vendor, product) +
         (usb_product.empty() ? "" : ", " + quoted(usb_product)) + ")";
}

// ModemManager is a service that starts again when closed as a program would be.
std::string closing_step(const std::vector<Process>& holders) {
  if (any_named(holders, "ModemManager"))
    return "Stop ModemManager with: sudo systemctl stop ModemManager\nThen start the migration "
           "again.";
  return "Close " + list_printable(names_of(holders)) + ", then start the migration again.";
}

// Begins with "Then", so the text put before it must end with a step of its own.
const char* const REPLUG_STEP =
    "Then unplug the controller, plug it in again and start the migration again.";

// What to try when nothing on USB shows, or a USB device did not start.
const char* const CABLE_STEP =
    "A cable that only charges has no data wires; a plug that is not fully in, a worn cable or a "
    "controller without enough power shows the same. Use a cable known to carry data, plugged "
    "firmly and straight into the computer (not through a hub), check that the controller's "
    "power light is on, then start the migration again.";

std::string not_permitted_paragraph(const PortNotPermitted& first,
                                    const std::vector<std::string>& devices, bool any_bridge) {
  const bool several = devices.size() > 1;
  const std::string which = list_printable(devices);
  const std::string user = printable(first.user);
  const std::string group = printable(first.group);
  if (first.member_since_login) {
    return "This user (" + user + ") may not open " + which + " yet: " + user +
           " was added to the group " + group + ", which owns " + (several ? "them" : "it") +
           ", after this session began.\nLog out and log in again (or restart the computer), "
           "then start the migration again.";
  }
  const std::string owned =
      std::string(several ? "they belong" : "it belongs") + " to the group " + group;
  // Membership of root's group would open far more than serial ports.
  if (first.group == "root") {
    return "This user (" + user + ") may not open " + which + ": " + owned +
           ".\nAsk this computer's administrator for access to serial ports, then start the "
           "migration again.";
  }
  const std::string adding =
      plain_shell_word(first.group) && plain_shell_word(first.user)
          ? "Add the user to the group with: sudo usermod -aG " + first.group + " " + first.user
          : std::string("Add the user to the group as root.");
  // The device rule gives a bridge it names to the session at the computer's seat, with no group;
  // to anyone else it gives nothing.
  const bool rule_would_serve =
      any_bridge && first.seat == SessionSeat::kAtTheComputer && !first.device_rule_installed;
  const bool rule_cannot_serve =
      any_bridge && first.seat == SessionSeat::kElsewhere && first.device_rule_installed;
  return "This user (" + user + ") may not open " + which + ": " + owned + ", and " + user +
         " is not a member of it." +
         (rule_cannot_serve
              ? " This program's device rule is installed, but it opens the controller's bridge "
                "only for the person at the computer, and this session is not there (it is over "
                "SSH, or has no seat): for it, the group is the way."
              : "") +
         "\n" + adding + "\nThen log out and log in again, and start the migration again." +
         (rule_would_serve
              ? "\nOr, without any group: install this program's .deb package, whose device rule "
                "lets the person at this computer open the controller's bridge; then unplug the "
                "controller, plug it in again and start the migration again."
              : "");
}

std::string held_paragraph(const PortHeld& held) {
  return printable(held.device) + " is held open by " + process_words(held.holders) +
         ", so esptool could not use it.\n" + closing_step(held.holders);
}

std::string taken_paragraph(const BridgeTaken& taken) {
  const std::string intro =
      bridge_words(taken.bridge) + " is plugged in, but it has no serial port";
  const bool brltty_holds = any_named(taken.holders, "brltty");
  if (brltty_holds || (taken.holders.empty() && !taken.brltty_running.empty())) {
    const std::string how = brltty_holds
                                ? ": " + process_words(taken.holders) + " has taken it over USB"
                                : ": it has been taken over USB, and " +
                                      process_words(taken.brltty_running) + " is running";
    return intro + how +
           ". brltty is a program for braille displays and takes such bridges for one.\nIf no "
           "braille display is used on this computer, remove brltty with: sudo apt remove "
           "brltty\n" +
           REPLUG_STEP;
  }
  if (!taken.holders.empty()) {
    return intro + ": " + process_words(taken.holders) + " has taken it over USB.\nClose " +
           list_printable(names_of(taken.holders)) + ". " + REPLUG_STEP;
  }
  return intro +
         ": another program has taken it over USB.\nClose the program that uses the "
         "bridge. " +
         REPLUG_STEP;
}

std::string plain_file_paragraph(const PortIsPlainFile& port) {
  const std::string what = port.file == port.device ? printable(port.device) + " is a plain file"
                                                    : printable(port.device) + " leads to " +
                                                          printable(port.file) + ", a plain file";
  const std::string removal = port.file.rfind('/', 0) == 0 && plain_shell_word(port.file)
                                  ? "Remove it with: sudo rm " + port.file + "\n"
                                  : std::string("Remove that file as root.\n");
  return what +
         ", not a serial port: a program made it by writing to that name while no bridge was "
         "plugged in, and while it is there the system cannot make the port in its place.\n" +
         removal + REPLUG_STEP;
}

std::string without_driver_paragraph(const BridgeWithoutDriver& device) {
  const std::string intro = bridge_words(device.bridge) + " is plugged in, but ";
  const std::string code = std::to_string(device.problem);
  const std::string driver(device.bridge.windows_driver);
  // Each case quotes the code, so the technician can compare it with Device Manager. Code 28 asks
  // for the driver to be installed; a code without a case, such as 10, asks for it to be installed
  // again.
  switch (device.problem) {
    case 1:   // CM_PROB_NOT_CONFIGURED
    case 18:  // CM_PROB_REINSTALL
    case 28:  // CM_PROB_FAILED_INSTALL
      return intro + "Windows has no driver for it (Device Manager shows problem code " + code +
             "), so it has no COM port.\nInstall " + driver + ". " + REPLUG_STEP;
    case 22:  // CM_PROB_DISABLED
      return intro + "it is disabled in Device Manager (problem code " + code +
             "), so it has no COM port.\nEnable it in Device Manager (right-click it, then "
             "Enable device), then start the migration again.";
    default:
      return intro + "its driver does not work (Device Manager shows problem code " + code +
             "), so it has no COM port.\nInstall " + driver + " again. " + REPLUG_STEP;
  }
}

std::string usb_device_failed_paragraph(const UsbDeviceFailed& failed) {
  const std::string shown = failed.description.empty()
                                ? "with problem code "
                                : "as " + quoted(failed.description) + ", with problem code ";
  return "A USB device is plugged in that Windows could not read: Device Manager shows it " +
         shown + std::to_string(failed.problem) + ".\n" + CABLE_STEP;
}

std::string chip_silent_paragraph(const ChipSilent& silent) {
  return printable(silent.device) + " is a " + std::string(silent.bridge.chip) +
         " USB-to-serial bridge " +
         usb_device_words(silent.bridge.vendor, silent.bridge.product, silent.usb_product) +
         " that esptool could open, but no ESP32 answered behind it.\nCheck, in this order:\n"
         "1. The controller itself has power (its power light is on), not only the bridge's USB "
         "plug.\n"
         "2. The chip goes into its download mode by hand: hold down its BOOT button (also marked "
         "IO0 or FLASH), press and release RESET (or EN), keep BOOT held and start the migration "
         "again (in the desktop program: click Start Migration and confirm), and let go of BOOT "
         "once it says \"Found ESP device\".\n"
         "3. With a separate USB adapter, its wires: TX to RX, RX to TX and GND to GND.";
}

std::string not_opened_paragraph(const PortNotOpened& port) {
  if (port.holders_looked_for) {
    return "esptool could not open " + printable(port.device) +
           ", though this user may open it and no program that this user can see holds it: most "
           "likely a program of another user, or a service, has it open.\nClose that program (or "
           "ask whoever runs it to), then start the migration again.";
  }
  return "esptool could not open " + printable(port.device) +
         ": most likely another program has it open, such as a serial monitor, another flashing "
         "tool or a second copy of this program.\nClose that program, then start the migration "
         "again.";
}

std::string vanished_paragraph(const PortVanished& port) {
  const std::string described =
      port.description.empty() ? printable(port.device)
                               : printable(port.device) + " (" + quoted(port.description) + ")";
  return described +
         " was there when the search began, but it was gone when the search ended: the cable "
         "came loose, or the controller lost its power.\nPlug the controller in firmly, straight "
         "into the computer rather than through a hub, then start the migration again.";
}

std::string not_controllers_paragraph(const NotControllersDevice& device) {
  const UsbBridge* bridge = known_bridge(device.vendor, device.product);
  const std::string what = bridge != nullptr
                               ? "a " + std::string(bridge->chip) + " USB-to-serial bridge "
                               : std::string("the USB port of an ESP32 chip itself ");
  return printable(device.device) + " is " + what +
         usb_device_words(device.vendor, device.product, device.usb_product) +
         ", not the controller's: the controller connects through a Silicon Labs CP210x bridge, "
         "and no serial port here is one.\nIf the controller is not plugged in, plug it in with a "
         "USB data cable, then start the migration again.";
}

std::string no_usb_serial_port_paragraph(const NoUsbSerialPort& ports) {
  const std::string own =
      ports.devices.empty()
          ? std::string()
          : "Every serial port here is one of the computer's own (built-in or Bluetooth): " +
                list_printable(ports.devices) + ". ";
  return own +
         "The computer shows no serial port on USB at all, so it does not see the controller's "
         "bridge.\n" +
         CABLE_STEP;
}

}  // namespace

std::vector<std::string> cause_paragraphs(const std::vector<NoDeviceCause>& causes) {
  std::vector<std::string> paragraphs;
  std::vector<bool> merged(causes.size(), false);
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (merged[i]) continue;
    if (const auto* denied = std::get_if<PortNotPermitted>(&causes[i])) {
      std::vector<std::string> devices{denied->device};
      bool any_bridge = denied->known_bridge;
      for (std::size_t j = i + 1; j < causes.size(); ++j) {
        const auto* other = std::get_if<PortNotPermitted>(&causes[j]);
        if (other && other->group == denied->group && other->user == denied->user &&
            other->member_since_login == denied->member_since_login) {
          devices.push_back(other->device);
          any_bridge = any_bridge || other->known_bridge;
          merged[j] = true;
        }
      }
      paragraphs.push_back(not_permitted_paragraph(*denied, devices, any_bridge));
    } else if (const auto* held = std::get_if<PortHeld>(&causes[i])) {
      paragraphs.push_back(held_paragraph(*held));
    } else if (const auto* taken = std::get_if<BridgeTaken>(&causes[i])) {
      paragraphs.push_back(taken_paragraph(*taken));
    } else if (const auto* file = std::get_if<PortIsPlainFile>(&causes[i])) {
      paragraphs.push_back(plain_file_paragraph(*file));
    } else if (const auto* missing = std::get_if<BridgeWithoutDriver>(&causes[i])) {
      paragraphs.push_back(without_driver_paragraph(*missing));
    } else if (const auto* failed = std::get_if<UsbDeviceFailed>(&causes[i])) {
      paragraphs.push_back(usb_device_failed_paragraph(*failed));
    } else if (const auto* silent = std::get_if<ChipSilent>(&causes[i])) {
      paragraphs.push_back(chip_silent_paragraph(*silent));
    } else if (const auto* not_opened = std::get_if<PortNotOpened>(&causes[i])) {
      paragraphs.push_back(not_opened_paragraph(*not_opened));
    } else if (const auto* vanished = std::get_if<PortVanished>(&causes[i])) {
      paragraphs.push_back(vanished_paragraph(*vanished));
    } else if (const auto* other = std::get_if<NotControllersDevice>(&causes[i])) {
      paragraphs.push_back(not_controllers_paragraph(*other));
    } else {
      paragraphs.push_back(no_usb_serial_port_paragraph(std::get<NoUsbSerialPort>(causes[i])));
    }
  }
  return paragraphs;
}

std::vector<std::string> no_device_paragraphs(const FailedDiscovery& discovery,
                                              std::vector<NoDeviceCause> found) {
  std::vector<NoDeviceCause> more = discovery_causes(discovery, found);
  found.insert(found.end(), more.begin(), more.end());
  return cause_paragraphs(found);
}

}  // namespace flash_migration
