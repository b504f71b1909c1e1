#include "no_device.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform.h"
#include "text.h"

namespace flash_migration {
namespace {

// "a", "a and b", "a, b and c".
std::string list_words(const std::vector<std::string>& items) {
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

std::string bridge_words(const UsbBridge& bridge) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", bridge.vendor, bridge.product);
  return "A " + std::string(bridge.chip) + " USB-to-serial bridge (USB id " + ids + ")";
}

// ModemManager is a service that starts again when closed as a program would be.
std::string closing_step(const std::vector<Process>& holders) {
  if (any_named(holders, "ModemManager"))
    return "Stop ModemManager with: sudo systemctl stop ModemManager\nThen start the migration "
           "again.";
  return "Close " + list_printable(names_of(holders)) + ", then start the migration again.";
}

const char* const REPLUG_STEP =
    "Then unplug the controller, plug it in again and start the migration again.";

std::string not_permitted_paragraph(const PortNotPermitted& first,
                                    const std::vector<std::string>& devices) {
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
  return "This user (" + user + ") may not open " + which + ": " + owned + ", and " + user +
         " is not a member of it.\n" + adding +
         "\nThen log out and log in again, and start the migration again.";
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

}  // namespace

std::vector<std::string> cause_paragraphs(const std::vector<NoDeviceCause>& causes) {
  std::vector<std::string> paragraphs;
  std::vector<bool> merged(causes.size(), false);
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (merged[i]) continue;
    if (const auto* denied = std::get_if<PortNotPermitted>(&causes[i])) {
      std::vector<std::string> devices{denied->device};
      for (std::size_t j = i + 1; j < causes.size(); ++j) {
        const auto* other = std::get_if<PortNotPermitted>(&causes[j]);
        if (other && other->group == denied->group && other->user == denied->user &&
            other->member_since_login == denied->member_since_login) {
          devices.push_back(other->device);
          merged[j] = true;
        }
      }
      paragraphs.push_back(not_permitted_paragraph(*denied, devices));
    } else if (const auto* held = std::get_if<PortHeld>(&causes[i])) {
      paragraphs.push_back(held_paragraph(*held));
    } else if (const auto* taken = std::get_if<BridgeTaken>(&causes[i])) {
      paragraphs.push_back(taken_paragraph(*taken));
    } else if (const auto* file = std::get_if<PortIsPlainFile>(&causes[i])) {
      paragraphs.push_back(plain_file_paragraph(*file));
    } else {
      paragraphs.push_back(without_driver_paragraph(std::get<BridgeWithoutDriver>(causes[i])));
    }
  }
  return paragraphs;
}

std::vector<std::string> no_device_paragraphs(const std::vector<PortInfo>& ports) {
  try {
    return cause_paragraphs(platform().inspect_ports(ports));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace flash_migration
