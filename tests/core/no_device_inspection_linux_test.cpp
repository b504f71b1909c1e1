// The Linux inspection behind a failed discovery, against a small system laid out by each case: a
// fake /sys and /proc in a temporary folder, and real device nodes with the owner and mode the case
// gives. Access and group membership can only be seen by a process that lacks them, so each case
// runs discovery in a child that has given up root for the user nobody with the session groups of
// the case. The child runs no program, so the test works from any folder; it reads only the
// fixture, which it may.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "as_nobody.h"
#include "console_expected.h"
#include "core_test.h"
#include "fake_sys.h"
#include "no_device_causes.h"
#include "no_device_discovery.h"
#include "no_device_inspection_linux.h"
#include "sanitized.h"

namespace flash_migration::testing {
namespace {

namespace fs = std::filesystem;

// ---- The cases ----------------------------------------------------------------------------------

// In paths, @ stands for the fixture's folder.
struct Node {
  const char* path;
  // Set with chmod after the node is made, so the process's umask takes nothing away from it.
  mode_t mode;
  // A name that gid_of() must find in this system's group database; the owner is root in every
  // case.
  const char* group;
  char type = 'c';  // c: a character device; f: a plain file; p: a FIFO; d: a folder
};

// A symbolic link. A relative target counts from the link's own folder: ../../ttyUSB0 in
// @/dev/serial/by-id leads to @/dev/ttyUSB0.
struct Link {
  const char* path;
  const char* target;
};

// A file of the fake /sys or /proc (relative to the fixture) put in place of what the case laid
// out there: a FIFO nobody writes, or a link to what `target` names.
struct OddFile {
  const char* path;
  // Used as written, without replacing @, so a link here leads to a real path of the system such
  // as /dev/zero.
  const char* target;  // "fifo", or where the link leads
};

// One process of the fake /proc. make_process() turns it into proc/<pid>/comm and a folder of
// descriptor links.
struct FakeProcess {
  const char* pid;
  const char* comm;
  // What the descriptor links lead to. An @ path names a node of the fixture; /dev/bus/usb/001/004
  // is only the text of a link, matched to a device by its bus and device number.
  std::vector<std::string> open_files;
  bool hidden = false;  // its descriptors are root's alone, as another user's are
};

struct FakeInterface {
  const char* driver;
  bool has_tty;  // the serial driver made a ttyUSB<n> below the interface
};

// One device of the fake /sys/bus/usb/devices, laid out by make_usb_device(). The driver and tty
// given here belong to the first interface.
struct FakeUsbDevice {
  const char* name;  // as in /sys/bus/usb/devices: 1-1
  const char* vendor;
  const char* product;
  const char* driver;  // bound to its interface 1.0
  bool has_tty;        // the serial driver made ttyUSB0 below the interface
  // Cut by position, so the bus number must have three digits before the slash.
  const char* node;    // bus and device number: "001/004"
  std::vector<FakeInterface> more_interfaces = {};  // 1.1, 1.2, ...
};

// One system and the causes expected from it. The defaults let a case name only the facts it is
// about; designated initializers must follow the order of these fields, so moving a field here
// means reordering the cases that use it.
struct InspectionCase {
  const char* label;
  std::vector<Node> nodes = {};
  std::vector<std::string> ports = {};  // the listing the run has
  std::vector<FakeProcess> processes = {};
  std::vector<FakeUsbDevice> usb = {};
  std::vector<const char*> session_groups = {};  // nobody's groups in this session
  // Compared as one text with the report, so the order of the causes is part of what is expected.
  std::vector<std::string> expected = {};        // describe() of each cause found
  // Becomes the target of the proc/self link; left empty, no link is made.
  const char* self = "";                         // what /proc/self names
  std::vector<Link> links = {};
  std::vector<OddFile> odd_files = {};
  // Groups that the group database lists nobody in, beyond its own: the child sees a copy of
  // /etc/group that says so.
  std::vector<const char*> database_groups = {};
  std::vector<FakeTty> ttys = {};  // what /sys shows of the ports
  // logind's record of this session, "7", which XDG_SESSION_ID names; none: the variable unset.
  const char* session = nullptr;
  bool device_rule = false;  // the program's device rule is installed
};

// Puts a space before each name, so an empty list adds nothing and a cause without known holders
// reads "by" with no name after it. The order is kept as the inspection gave it, which lets the
// expected text check that too: ModemManager(977) comes before picocom(4242) although the case
// lists them the other way round.
std::string describe_processes(const std::vector<Process>& processes) {
  std::string text;
  for (const Process& p : processes) text += " " + p.name + "(" + std::to_string(p.pid) + ")";
  return text;
}

// Turns a cause into one line of text through std::visit, so that a child process can report it as
// a string. There is no catch-all overload: a new kind of cause does not compile here until it
// gets its own line.
struct Describe {
  std::string operator()(const PortNotPermitted& c) const {
    // Any other seat value adds no words, as in the cases that leave XDG_SESSION_ID unset.
    const char* seat = c.seat == SessionSeat::kAtTheComputer ? " at the computer"
                       : c.seat == SessionSeat::kElsewhere   ? " elsewhere"
                                                             : "";
    // The optional words have a fixed order: membership, bridge, rule, seat. A known bridge with
    // the rule installed and a session over SSH ends in "not a member bridge rule elsewhere".
    return "denied " + c.device + " group " + c.group + " user " + c.user +
           (c.member_since_login ? " member since login" : " not a member") +
           (c.known_bridge ? " bridge" : "") + (c.device_rule_installed ? " rule" : "") + seat;
  }
  std::string operator()(const PortHeld& c) const {
    return "held " + c.device + " by" + describe_processes(c.holders);
  }
  std::string operator()(const BridgeTaken& c) const {
    // The two lists are independent. With brltty's descriptors hidden the first is empty while the
    // second still names it: "by; brltty running: brltty(812)".
    return "taken " + std::string(c.bridge.chip) + " by" + describe_processes(c.holders) +
           "; brltty running:" + describe_processes(c.brltty_running);
  }
  std::string operator()(const BridgeWithoutDriver& c) const {
    return "no driver " + std::string(c.bridge.chip);
  }
  std::string operator()(const PortIsPlainFile& c) const {
    // The second path is added only when the listed name led elsewhere, as a by-id link does.
    return "plain file " + c.device + (c.file == c.device ? "" : " at " + c.file);
  }
  std::string operator()(const UsbDeviceFailed& c) const {
    return "usb device failed " + std::to_string(c.problem);
  }
  std::string operator()(const ChipSilent& c) const {
    return "chip silent " + c.device + " behind " + std::string(c.bridge.chip) + " \"" +
           c.usb_product + "\"";
  }
  std::string operator()(const PortNotOpened& c) const {
    return "not opened " + c.device + (c.holders_looked_for ? " holders looked for" : "");
  }
  std::string operator()(const PortVanished& c) const { return "vanished " + c.device; }
  std::string operator()(const NotControllersDevice& c) const {
    char ids[16];
    // Zero-padded to four digits each, so an id of 0x403 reads 0403. The text takes nine
    // characters and its terminator, which fits the buffer.
    std::snprintf(ids, sizeof ids, "%04x:%04x", c.vendor, c.product);
    return "not the controller's " + c.device + " " + ids + " \"" + c.usb_product + "\"";
  }
  std::string operator()(const NoUsbSerialPort& c) const {
    std::string text = "no usb serial port:";
    for (const std::string& d : c.devices) text += " " + d;
    return text;
  }
};

// Shared by two cases that differ in which program has 001/004 open. Being bound to usbfs with no
// tty is what makes it a taken bridge: the same ids with the cp210x driver and a tty give no
// cause.
const FakeUsbDevice kCp2102TakenOverUsb{"1-1", "10c4", "ea60", "usbfs", false, "001/004"};

// Each case changes few facts so that its cause stands alone. Mode 0666 keeps the permission cause
// out of the cases about holders. With 0660 and group dialout, a session that has only nogroup is
// denied. With group nogroup and a session that has only dialout, nobody is denied too, but is a
// member by the database, hence "member since login". With 0640 even a member of the group may not
// write, so joining the group would not help and no cause is expected.
const InspectionCase kCases[] = {
    {.label = "not a member of the port's group",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody not a member"}},
    {.label = "a member since the last login: the database has it, the session not",
     .nodes = {{"@/dev/ttyUSB0", 0660, "nogroup"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"dialout"},
     .expected = {"denied @/dev/ttyUSB0 group nogroup user nobody member since login"}},
    {.label = "in the group in this session: may open it",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup", "dialout"},
     .expected = {}},
    {.label = "the group may not write: no fact a group explains",
     .nodes = {{"@/dev/ttyUSB0", 0640, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"dialout"},
     .expected = {}},
    {.label = "held open by another process",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}, {"@/dev/ttyS0", 0666, "dialout"}},
     .ports = {"@/dev/ttyS0", "@/dev/ttyUSB0"},
     .processes = {{"4242", "picocom", {"/dev/null", "@/dev/ttyUSB0"}},
                   {"977", "ModemManager", {"@/dev/ttyUSB0"}},
                   {"31", "getty", {"@/dev/tty1"}}},
     .session_groups = {"nogroup"},
     .expected = {"held @/dev/ttyUSB0 by ModemManager(977) picocom(4242)"}},
    {.label = "held by this process itself: no cause",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .processes = {{"4243", "flash_migration", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {},
     .self = "4243"},
    {.label = "a holder whose descriptors are hidden from this user is not known",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .processes = {{"4242", "picocom", {"@/dev/ttyUSB0"}, true}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "a listed port gone since the listing: no cause, not even a holder",
     .ports = {"@/dev/ttyUSB1"},
     .processes = {{"4242", "picocom", {"@/dev/ttyUSB1"}}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "both: not permitted and held, in that order",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .processes = {{"4242", "picocom", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody not a member",
                  "held @/dev/ttyUSB0 by picocom(4242)"}},
    {.label = "a CP210x with no tty, taken over USB by brltty",
     .processes = {{"812", "brltty", {"/dev/bus/usb/001/004"}}, {"4242", "bash", {"/dev/pts/0"}}},
     .usb = {kCp2102TakenOverUsb},
     .session_groups = {"nogroup"},
     .expected = {"taken Silicon Labs CP210x by brltty(812); brltty running: brltty(812)"}},
    {.label = "a CH340 taken over USB while brltty runs, its descriptors hidden",
     .processes = {{"812", "brltty", {"/dev/bus/usb/003/002"}, true}},
     .usb = {{"3-2", "1a86", "7523", "usbfs", false, "003/002"}},
     .session_groups = {"nogroup"},
     .expected = {"taken WCH CH340 by; brltty running: brltty(812)"}},
    {.label = "a bridge taken over USB by another program",
     .processes = {{"5150", "serialtool", {"/dev/bus/usb/001/004"}}},
     .usb = {kCp2102TakenOverUsb},
     .session_groups = {"nogroup"},
     .expected = {"taken Silicon Labs CP210x by serialtool(5150); brltty running:"}},
    {.label = "a bridge with its serial driver and its tty: no cause",
     .usb = {{"1-1", "10c4", "ea60", "cp210x", true, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "an unknown USB device taken over USB: no cause",
     .processes = {{"812", "brltty", {"/dev/bus/usb/001/004"}}},
     .usb = {{"1-1", "046d", "c52b", "usbfs", false, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "a plain file in the port's place, root's: no permission paragraph, its own",
     .nodes = {{"@/dev/ttyUSB0", 0600, "root", 'f'}},
     .ports = {"@/dev/ttyUSB0"},
     .processes = {{"4242", "cat", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {"plain file @/dev/ttyUSB0"}},
    {.label = "a FIFO and a folder in ports' places, closed to this user: no cause",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout", 'p'}, {"@/dev/ttyUSB1", 0770, "dialout", 'd'}},
     .ports = {"@/dev/ttyUSB0", "@/dev/ttyUSB1"},
     .processes = {{"4242", "cat", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "a plain file reached through a link in /dev/serial/by-id",
     .nodes = {{"@/dev/ttyUSB0", 0644, "root", 'f'}},
     .ports = {"@/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
     .session_groups = {"nogroup"},
     .expected = {"plain file @/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0 at "
                  "@/dev/ttyUSB0"},
     .links = {{"@/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0", "../../ttyUSB0"}}},
    {.label = "a port listed through a /dev/serial/by-id link, its real node held",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}},
     .ports = {"@/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0"},
     .processes = {{"4242", "picocom", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {"held @/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0 by picocom(4242)"},
     .links = {{"@/dev/serial/by-id/usb-Silicon_Labs_CP2102-if00-port0", "../../ttyUSB0"}}},
    {.label = "a supplementary member since the last login, through the group database",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody member since login"},
     .database_groups = {"dialout"}},
    {.label = "a USB id of fewer than four hex digits is no id",
     .processes = {{"5150", "serialtool", {"/dev/bus/usb/001/004"}}},
     .usb = {{"1-1", "403", "6001", "usbfs", false, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "an FT2232 with one interface on usbfs and the other with its tty is not taken",
     .processes = {{"5150", "openocd", {"/dev/bus/usb/001/004"}}},
     .usb = {{"1-1", "0403", "6010", "usbfs", false, "001/004", {{"ftdi_sio", true}}}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "a process whose name cannot be read (a FIFO for its comm) drops out, others stay",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .processes = {{"4242", "picocom", {"@/dev/ttyUSB0"}}, {"4250", "minicom", {"@/dev/ttyUSB0"}}},
     .session_groups = {"nogroup"},
     .expected = {"held @/dev/ttyUSB0 by minicom(4250)"},
     .odd_files = {{"proc/4242/comm", "fifo"}}},
    {.label = "FIFOs for attributes: the id drops that device, the bus number its holder",
     .processes = {{"812", "brltty", {"/dev/bus/usb/001/004"}}},
     .usb = {{"1-1", "10c4", "ea60", "usbfs", false, "001/002"},
             {"1-2", "10c4", "ea60", "usbfs", false, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {"taken Silicon Labs CP210x by; brltty running: brltty(812)"},
     .odd_files = {{"sys/bus/usb/devices/1-1/idProduct", "fifo"},
                   {"sys/bus/usb/devices/1-2/busnum", "fifo"}}},
    {.label = "a device that never ends for an attribute drops that device",
     .processes = {{"812", "brltty", {"/dev/bus/usb/001/004"}}},
     .usb = {{"1-1", "10c4", "ea60", "usbfs", false, "001/002"},
             {"1-2", "10c4", "ea60", "usbfs", false, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {"taken Silicon Labs CP210x by brltty(812); brltty running: brltty(812)"},
     .odd_files = {{"sys/bus/usb/devices/1-1/idVendor", "/dev/zero"}}},
    {.label = "nothing known: ports that may be opened and that nobody holds",
     .nodes = {{"@/dev/ttyUSB0", 0666, "dialout"}, {"@/dev/ttyS0", 0660, "nogroup"}},
     .ports = {"@/dev/ttyUSB0", "@/dev/ttyS0"},
     .processes = {{"31", "getty", {"@/dev/tty1"}}},
     .usb = {{"1-1", "10c4", "ea60", "cp210x", true, "001/004"}},
     .session_groups = {"nogroup"},
     .expected = {}},
    {.label = "a known bridge at the computer's seat, the device rule not installed",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody not a member bridge at the "
                  "computer"},
     .ttys = {usb_serial_tty("ttyUSB0", "10c4", "ea60", "CP2102N USB to UART Bridge")},
     .session = "SEAT=seat0\nREMOTE=0\nACTIVE=1\n"},
    {.label = "a known bridge, the device rule installed, a session over SSH",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody not a member bridge rule "
                  "elsewhere"},
     .ttys = {usb_serial_tty("ttyUSB0", "10c4", "ea60", "CP2102N USB to UART Bridge")},
     .session = "REMOTE=1\nREMOTE_HOST=192.0.2.7\nSERVICE=sshd\n",
     .device_rule = true},
    {.label = "a local session without a seat, and a port the rule does not name",
     .nodes = {{"@/dev/ttyUSB0", 0660, "dialout"}},
     .ports = {"@/dev/ttyUSB0"},
     .session_groups = {"nogroup"},
     .expected = {"denied @/dev/ttyUSB0 group dialout user nobody not a member rule elsewhere"},
     .ttys = {usb_serial_tty("ttyUSB0", "067b", "2303", "USB-Serial Controller")},
     .session = "SEAT=\nREMOTE=0\n",
     .device_rule = true},
};

// ---- The fixture --------------------------------------------------------------------------------

std::string placed(std::string text, const std::string& root) {
  // Replaces every @, searching from the start again after each one, so the root itself must not
  // contain an @. The text is taken by value and the caller's stays as it was.
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

// Looks the name up in the system's group database. A group that is not there throws, which ends
// the test rather than letting a case run with a wrong owner or session.
gid_t gid_of(const char* name) {
  const group* g = getgrnam(name);
  if (g == nullptr) throw std::runtime_error(std::string("no group ") + name);
  return g->gr_gid;
}

// Makes one node in three steps: create it closed to others, hand it to root and the case's group,
// then set the case's mode. It needs root for the device nodes and the change of owner. Missing
// parent folders are made first, so cases need not list them.
void make_node(const Node& node, const std::string& root, unsigned minor) {
  const std::string path = placed(node.path, root);
  fs::create_directories(fs::path(path).parent_path());
  // A type letter that no branch handles leaves this at -1 and ends in the exception below.
  int made = -1;
  switch (node.type) {
    case 'c':  // a tty device number no driver serves here: the inspection never opens it
      // The callers pass a new minor number for each node of a case. Two nodes with the same
      // numbers would be the same device to the system, and a holder of one would look like a
      // holder of the other.
      made = mknod(path.c_str(), S_IFCHR | 0600, makedev(188, minor));
      break;
    case 'f':
      made = creat(path.c_str(), 0600);
      // creat() returns a descriptor, not 0. Replacing it with the result of close() gives this
      // branch the same success value as the others.
      if (made >= 0) made = close(made);
      break;
    case 'p':
      made = mkfifo(path.c_str(), 0600);
      break;
    case 'd':
      made = mkdir(path.c_str(), 0700);
      break;
  }
  // Stops at the first step that fails, so errno still belongs to that step when the message is
  // put together.
  if (made != 0 || chown(path.c_str(), 0, gid_of(node.group)) != 0 ||
      chmod(path.c_str(), node.mode) != 0)
    throw std::runtime_error("making " + path + ": " + std::strerror(errno));
}

// Replaces @ in both the link's own path and its target. The target need not exist when the link
// is made.
void make_link(const Link& link, const std::string& root) {
  const std::string path = placed(link.path, root);
  fs::create_directories(fs::path(path).parent_path());
  fs::create_symlink(placed(link.target, root), path);
}

void make_odd_file(const OddFile& odd, const TempDir& dir) {
  const std::string path = dir.at(odd.path);
  // Neither a link nor a FIFO can be made over an existing file, so what the case laid out goes
  // first. Removing a path that is not there is no error.
  fs::remove(path);
  fs::create_directories(fs::path(path).parent_path());
  // Compared as a std::string, since comparing the two pointers would not compare the text. A
  // plain open for reading on such a FIFO waits for a writer that never comes, which is what these
  // cases put in the inspection's way.
  if (std::string(odd.target) != "fifo")
    fs::create_symlink(odd.target, path);
  else if (mkfifo(path.c_str(), 0644) != 0)
    throw std::runtime_error("making " + path + ": " + std::strerror(errno));
}

// A copy of this system's group database that also lists nobody in `groups`.
std::string group_database_with_nobody_in(const std::vector<const char*>& groups,
                                          const TempDir& dir) {
  std::ifstream in("/etc/group");
  std::string text;
  for (std::string line; std::getline(in, line);) {
    // The group's name is the part of the entry before the first colon.
    const std::string name = line.substr(0, line.find(':'));
    // The member list is the last field. An entry ending in a colon has no members, so
    // "dialout:x:20:" becomes "dialout:x:20:nobody", and "dialout:x:20:ana" becomes
    // "dialout:x:20:ana,nobody". Looking at the last character needs a line that is not empty; a
    // line gets that far only when its name matched.
    if (std::find(groups.begin(), groups.end(), name) != groups.end())
      line += line.back() == ':' ? "nobody" : ",nobody";
    text += line + "\n";
  }
  const std::string path = dir.write_file("group", text);
  // The child reads this copy as nobody, so it must be readable by others, as /etc/group is.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  return path;
}

// Lays out the two things the cases need of a process: its name in comm, ending in a newline as
// the kernel writes it, and a folder fd with one link per open file.
void make_process(const FakeProcess& p, const TempDir& dir) {
  const std::string base = std::string("proc/") + p.pid;
  dir.write_file(base + "/comm", std::string(p.comm) + "\n");
  const std::string fds = dir.make_dir(base + "/fd");
  // Descriptors 0 to 2 are by convention the standard streams, so the files of the case are
  // numbered from 3.
  int fd = 3;
  for (const std::string& file : p.open_files)
    fs::create_symlink(placed(file, dir.path()), fds + "/" + std::to_string(fd++));
  // The folder belongs to root, who runs the test, so mode 0700 keeps nobody from listing it. The
  // comm file stays readable: the process can still be found by name, but not as a holder.
  if (p.hidden) fs::permissions(fds, fs::perms::owner_all);
}

// Lays out a device as sysfs shows it: ids and numbers as small text files, and a folder per
// interface with a link to its driver and, if the case says so, a tty below it.
void make_usb_device(const FakeUsbDevice& d, const TempDir& dir) {
  const std::string base = std::string("sys/bus/usb/devices/") + d.name;
  dir.write_file(base + "/idVendor", std::string(d.vendor) + "\n");
  dir.write_file(base + "/idProduct", std::string(d.product) + "\n");
  const std::string node = d.node;
  // Going through a number drops the leading zeros, which sysfs does not write: "001/004" gives
  // busnum 1 and devnum 4. To match a holder's /dev/bus/usb/001/004, the inspection has to pad
  // them again.
  dir.write_file(base + "/busnum", std::to_string(std::stoi(node.substr(0, 3))) + "\n");
  dir.write_file(base + "/devnum", std::to_string(std::stoi(node.substr(4))) + "\n");
  // The first interface and the further ones go into one list, so that the position in it becomes
  // the interface number.
  std::vector<FakeInterface> interfaces{{d.driver, d.has_tty}};
  interfaces.insert(interfaces.end(), d.more_interfaces.begin(), d.more_interfaces.end());
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    // For device 1-1 this gives 1-1:1.0, then 1-1:1.1.
    const std::string interface = base + "/" + d.name + ":1." + std::to_string(i);
    dir.make_dir(interface);
    // The driver's name is the last part of the link's target. Two devices of one case may share a
    // driver, so make_dir() has to accept a folder that is already there.
    fs::create_symlink(dir.make_dir(std::string("sys/bus/usb/drivers/") + interfaces[i].driver),
                       dir.at(interface + "/driver"));
    // The tty's number follows the interface: the FT2232 case has usbfs on interface 0 and gets
    // ttyUSB1 from interface 1.
    const std::string tty = "ttyUSB" + std::to_string(i);
    if (interfaces[i].has_tty) dir.make_dir(interface + "/" + tty + "/tty/" + tty);
  }
}

// What the child reports: how far its peak memory grew, in KiB, on a line; a describe() line for
// each cause, then a separator line, then each text discovery wrote on the error channel.
constexpr char kSeparator[] = "\x1e";

// Far more than the inspection of a small fixture needs, far less than a read that goes on and on
// takes before it fails.
constexpr long kGrowthLimitKib = 64 * 1024;

// Linux gives ru_maxrss in KiB. It is a peak and never falls, so the difference of two calls shows
// growth beyond the earlier peak, not each allocation in between.
long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Adds to the core fixture a run of discovery as another user. The fixture's ports and platform
// hooks must be set before the child starts, and results come back only as the text it returns.
class PortInspectionLinuxTest : public CoreTest {
 protected:
  // Runs discovery over `ports` as nobody with `groups`, inspecting below `roots`, with
  // `group_database` as /etc/group when one is given.
  std::string run_as_nobody(const std::vector<const char*>& groups, const LinuxRoots& roots,
                            const std::string& group_database, const char* session_id) {
    std::vector<gid_t> gids;
    // The names are looked up here, before the child starts, so the session's groups come from the
    // system's own database and not from the copy a case may supply.
    for (const char* g : groups) gids.push_back(gid_of(g));
    // The hook outlives this call, so it keeps its own copy of the roots instead of a reference to
    // the parameter.
    platform().inspect_ports = [roots](const std::vector<PortInfo>& listed) {
      return inspect_ports_linux(listed, roots);
    };
    statuses.assign(ports.size(), 1);
    return as_nobody(
        [&] {
          // An inspection that waits on a file, or reads one on and on, fails its case here
          // instead of hanging the suite or filling the machine's memory.
          alarm(60);
          // The sanitizers reserve far more address space than any limit that would still catch
          // a read that goes on and on; the plain build catches it.
          if (!kSanitized) {
            // One GiB of address space, as both the soft and the hard limit. A read that never
            // ends then fails to get memory instead of using up the machine's.
            const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &memory);
          }
          // The variable is removed, not just left alone, because a test started from a desktop
          // session would otherwise pass its own session id on to the child.
          if (session_id != nullptr)
            setenv("XDG_SESSION_ID", session_id, 1);
          else
            unsetenv("XDG_SESSION_ID");
          // Taken right before the work, so memory the process had already used does not count.
          const long peak_before = peak_memory_kib();
          std::string report;
          // The first of two inspections: called directly here for the causes themselves, then run
          // again by find_device_port() for the text the user sees.
          for (const NoDeviceCause& c : inspect_ports_linux(ports, roots))
            report += std::visit(Describe{}, c) + "\n";
          report += std::string(kSeparator) + "\n";
          try {
            // Discovery is expected to give up with an exception. What it wrote before that is
            // already recorded and is reported below.
            find_device_port();
          } catch (const MigrationAbort&) {
          }
          // The texts hold newlines of their own, so they are ended by the separator character
          // instead. They must travel in the report, since what the child records in its memory
          // does not reach the parent.
          for (const Line& l : err_lines()) report += l.text + kSeparator;
          // Measured last, so the growth covers both inspections.
          return std::to_string(peak_memory_kib() - peak_before) + "\n" + report;
        },
        gids, group_database);
  }
};

// Builds a new fixture for each case, runs it as nobody and takes the report apart in the order it
// was written: memory growth, causes, error texts. The parts are cut out by position, so a change
// to the report in run_as_nobody() needs the same change here. A failed ASSERT ends the whole
// test, and the cases after it do not run.
TEST_F(PortInspectionLinuxTest, FindsEachCauseFromTheFactsAndKeepsTheErrorLinesFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "makes device nodes and changes user: needs root, as in CI";
  for (const InspectionCase& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir("fm-inspect");
    // Readable by nobody; the child reads the fixture and nothing else of ours.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Present in every case, so a case without USB devices or processes shows empty folders rather
    // than missing ones.
    dir.make_dir("sys/bus/usb/devices");
    dir.make_dir("proc");
    unsigned minor = 200;
    for (const Node& n : c.nodes) make_node(n, dir.path(), minor++);
    for (const FakeProcess& p : c.processes) make_process(p, dir);
    for (const FakeUsbDevice& d : c.usb) make_usb_device(d, dir);
    for (const Link& l : c.links) make_link(l, dir.path());
    // After the processes, devices and links, because it replaces files that those steps have
    // written.
    for (const OddFile& f : c.odd_files) make_odd_file(f, dir);
    // An empty string means that the case has no process of its own to recognize.
    if (*c.self) fs::create_symlink(c.self, dir.at("proc/self"));
    for (const FakeTty& t : c.ttys) add_fake_tty(dir.at("sys"), t);
    dir.make_dir("run/systemd/sessions");
    if (c.session != nullptr) dir.write_file("run/systemd/sessions/7", c.session);
    dir.make_dir("rules");
    // The file holds only a comment, and the cases still expect "rule": its presence under this
    // name is what counts.
    if (c.device_rule) dir.write_file(std::string("rules/") + DEVICE_RULE_FILE, "# rule\n");

    // These belong to the test fixture and live through the whole loop, so the ports and lines of
    // the case before must go.
    ports.clear();
    lines.clear();
    for (const std::string& p : c.ports) ports.push_back({placed(p, dir.path()), "USB Serial"});
    // The roots are given by position: sys, proc, run, then the folder of device rules. All four
    // lie in the fixture, so the machine's own devices and sessions stay out of the result.
    std::string report = run_as_nobody(
        c.session_groups, {dir.at("sys"), dir.at("proc"), dir.at("run"), dir.at("rules")},
        c.database_groups.empty() ? "" : group_database_with_nobody_in(c.database_groups, dir),
        c.session != nullptr ? "7" : nullptr);
    // The first line is the growth in KiB. It is checked against 64 * 1024 = 65536 KiB, that is 64
    // MiB, and then cut off so that the causes start the report.
    const std::size_t growth_end = report.find('\n');
    ASSERT_NE(growth_end, std::string::npos) << report;
    EXPECT_LT(std::stol(report.substr(0, growth_end)), kGrowthLimitKib);
    report.erase(0, growth_end + 1);

    std::string expected;
    // Each line ends in a newline, as the child writes it. A case with no cause expects an empty
    // text, with the separator at position 0.
    for (const std::string& e : c.expected) expected += placed(e, dir.path()) + "\n";
    const std::size_t split = report.find(std::string(kSeparator) + "\n");
    ASSERT_NE(split, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, split), expected);

    // The specified error line first and unchanged, then one paragraph per cause, each followed
    // by an empty line.
    std::vector<std::string> err_texts;
    // Skips the separator, which is one character, and the newline after it.
    const std::string err_part = report.substr(split + 2);
    // Each text is ended by a separator, not just parted from the next by one, so nothing is left
    // over after the last. Newlines inside a paragraph stay part of its text.
    for (std::size_t at = 0, next; (next = err_part.find(kSeparator, at)) != std::string::npos;
         at = next + 1)
      err_texts.push_back(err_part.substr(at, next - at));
    // Must stop here when there are no texts, since the first one is read next.
    ASSERT_FALSE(err_texts.empty());
    // An empty listing has its own first line, the hint about drivers; with ports listed it says
    // that no device was found.
    EXPECT_EQ(err_texts[0], c.ports.empty() ? kDriverHintLine : kNoDeviceLine);
    EXPECT_EQ(err_texts.size(), 1 + c.expected.size());
    for (std::size_t i = 1; i < err_texts.size(); ++i) {
      EXPECT_FALSE(err_texts[i].empty());
      // The text's own final newline, together with the one that ends the output line, makes the
      // empty line after the paragraph.
      EXPECT_EQ(err_texts[i].back(), '\n');
    }
  }
}

// ---- What each listed port is ------------------------------------------------------------------

struct TtyCase {
  const char* label;
  // What /sys shows, independent of the nodes below: a tty can still be there when its node is
  // gone.
  std::vector<FakeTty> ttys;
  std::vector<Node> nodes;
  std::vector<Link> links;
  std::vector<std::string> ports;
  std::vector<std::string> expected;  // one identity each
  std::vector<OddFile> odd_files = {};
};

// The CP2102N on ttyUSB0: the ids and product two folders above its port's tty.
const FakeTty kCp2102n =
    usb_serial_tty("ttyUSB0", "10c4", "ea60", "CP2102N USB to UART Bridge Controller");
// An ESP32-S3's own USB on ttyACM0: the modem driver's tty sits right below the interface.
const FakeTty kEsp32s3{"ttyACM0",
                       "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0",
                       "../../../1-2:1.0",
                       "pci0000:00/0000:00:14.0/usb1/1-2",
                       "303a",
                       "1001",
                       "USB JTAG/serial debug unit"};
// The board's own UART, as the 8250 driver shows it.
const FakeTty kBoardUart{"ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0/tty/ttyS0",
                         "../../../serial8250:0.0"};
// A Bluetooth serial link: a virtual tty of no device.
const FakeTty kRfcomm{"rfcomm0", "virtual/tty/rfcomm0", ""};

// The pseudo-terminal has a node but no tty in /sys, so it stays unknown. In the last case only
// the vendor id and the product string cannot be read, yet 0000:0000 is expected: the product id
// that could be read does not count without its vendor. The port is still USB, which follows from
// its place in /sys and not from its ids.
const TtyCase kTtyCases[] = {
    {"a USB serial bridge, an ESP32's own USB, the board's UART, Bluetooth, a pseudo-terminal",
     {kCp2102n, kEsp32s3, kBoardUart, kRfcomm},
     {{"@/dev/ttyUSB0", 0666, "dialout"},
      {"@/dev/ttyACM0", 0666, "dialout"},
      {"@/dev/ttyS0", 0666, "dialout"},
      {"@/dev/rfcomm0", 0666, "dialout"},
      {"@/dev/pts/3", 0666, "dialout"}},
     {},
     {"@/dev/ttyUSB0", "@/dev/ttyACM0", "@/dev/ttyS0", "@/dev/rfcomm0", "@/dev/pts/3"},
     {"usb 10c4:ea60 \"CP2102N USB to UART Bridge Controller\"",
      "usb 303a:1001 \"USB JTAG/serial debug unit\"", "built-in", "bluetooth", "unknown"}},
    {"listed through a /dev/serial/by-id link: the tty it leads to",
     {kCp2102n},
     {{"@/dev/ttyUSB0", 0666, "dialout"}},
     {{"@/dev/serial/by-id/usb-Silicon_Labs_CP2102N-if00-port0", "../../ttyUSB0"}},
     {"@/dev/serial/by-id/usb-Silicon_Labs_CP2102N-if00-port0"},
     {"usb 10c4:ea60 \"CP2102N USB to UART Bridge Controller\""}},
    {"a node gone since the listing, its tty still in /sys",
     {kCp2102n},
     {},
     {},
     {"@/dev/ttyUSB0"},
     {"usb 10c4:ea60 \"CP2102N USB to UART Bridge Controller\" gone"}},
    {"a device without a product string",
     {{"ttyUSB0", kCp2102n.folder, kCp2102n.device_link, kCp2102n.usb_device, "1a86", "7523"}},
     {{"@/dev/ttyUSB0", 0666, "dialout"}},
     {},
     {"@/dev/ttyUSB0"},
     {"usb 1a86:7523 \"\""}},
    {"attributes that cannot serve drop their facts, not the port: still USB",
     {kCp2102n},
     {{"@/dev/ttyUSB0", 0666, "dialout"}},
     {},
     {"@/dev/ttyUSB0"},
     {"usb 0000:0000 \"\""},
     {{"sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/idVendor", "fifo"},
      {"sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/product", "/dev/zero"}}},
};

// Gives an identity as one line of text, with ids and product string for USB ports alone. A port
// whose node no longer exists keeps its kind and gets " gone" after it.
std::string describe_identity(const PortIdentity& id) {
  using Kind = PortIdentity::Kind;
  std::string text;
  switch (id.kind) {
    case Kind::kUsb: {
      char ids[16];
      std::snprintf(ids, sizeof ids, "%04x:%04x", id.vendor, id.product);
      text = std::string("usb ") + ids + " \"" + id.usb_product + "\"";
      break;
    }
    case Kind::kBuiltIn:
      text = "built-in";
      break;
    case Kind::kBluetooth:
      text = "bluetooth";
      break;
    case Kind::kUnknown:
      text = "unknown";
      break;
  }
  return id.exists ? text : text + " gone";
}

// Runs in this process, still as root, since nothing here depends on what a user may open. Root is
// needed to make the nodes.
TEST(PortIdentityLinuxTest, EachPortIsWhatSysShows) {
  if (geteuid() != 0) GTEST_SKIP() << "makes device nodes: needs root, as in CI";
  for (const TtyCase& c : kTtyCases) {
    SCOPED_TRACE(c.label);
    TempDir dir("fm-identify");
    unsigned minor = 200;
    for (const FakeTty& t : c.ttys) add_fake_tty(dir.at("sys"), t);
    for (const Node& n : c.nodes) make_node(n, dir.path(), minor++);
    for (const Link& l : c.links) make_link(l, dir.path());
    // After the ttys, whose attribute files it replaces.
    for (const OddFile& f : c.odd_files) make_odd_file(f, dir);
    std::vector<PortInfo> ports;
    for (const std::string& p : c.ports) ports.push_back({placed(p, dir.path()), ""});

    const std::vector<PortIdentity> identities =
        identify_ports_linux(ports, {dir.at("sys"), dir.at("proc")});
    // The loop below uses one index for both lists, so their sizes must agree before it starts.
    ASSERT_EQ(identities.size(), ports.size());
    std::vector<std::string> described;
    for (std::size_t i = 0; i < identities.size(); ++i) {
      // Identities must come back in the order of the listing and keep the listed name, even where
      // that is a by-id link.
      EXPECT_EQ(identities[i].device, ports[i].device);
      EXPECT_TRUE(identities[i].holders_looked_for);
      described.push_back(describe_identity(identities[i]));
    }
    EXPECT_EQ(described, c.expected);
  }
}

// The whole search over the same facts: how long each probe ran, the second listing and /sys give
// each paragraph in full after the unchanged error line.
TEST_F(PortInspectionLinuxTest, ASearchOverTheFactsEndsWithTheirParagraphs) {
  if (geteuid() != 0) GTEST_SKIP() << "makes device nodes: needs root, as in CI";
  using namespace std::chrono_literals;
  // The first two cases have the same tty and port and differ only in time: after 5600 ms the chip
  // counts as silent, after 190 ms the port counts as not opened. The other two hold no CP210x, so
  // their paragraph is about the ports that are there instead.
  const struct {
    const char* label;
    std::vector<FakeTty> ttys;
    std::vector<std::string> ports;  // each listed with "USB Serial"; all bridges, so in order
    // One duration for each port, in the same order as the ports.
    std::vector<std::chrono::milliseconds> took;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"the CP2102N's probe ran its whole course: the chip is silent",
       {kCp2102n},
       {"@/dev/ttyUSB0"},
       {5600ms},
       {"@/dev/ttyUSB0 is a Silicon Labs CP210x USB-to-serial bridge (USB id 10c4:ea60, "
        "\"CP2102N USB to UART Bridge Controller\") that esptool could open, but no ESP32 "
        "answered behind it.\n" +
        kChipSilentSteps + "\n"}},
      {"the CP2102N's probe ended at once, and nobody this user sees holds it",
       {kCp2102n},
       {"@/dev/ttyUSB0"},
       {190ms},
       {"esptool could not open @/dev/ttyUSB0, though this user may open it and no program that "
        "this user can see holds it: most likely a program of another user, or a service, has it "
        "open.\nClose that program (or ask whoever runs it to), then start the migration "
        "again.\n"}},
      {"only the computer's own ports",
       {kBoardUart, kRfcomm},
       {"@/dev/ttyS0", "@/dev/rfcomm0"},
       {5600ms, 190ms},
       {"Every serial port here is one of the computer's own (built-in or Bluetooth): "
        "@/dev/ttyS0 and @/dev/rfcomm0. The computer shows no serial port on USB at all, so it "
        "does not see the controller's bridge.\n" +
        kCableStep + "\n"}},
      {"an ESP32's own USB and no CP210x",
       {kEsp32s3},
       {"@/dev/ttyACM0"},
       {5600ms},
       {"@/dev/ttyACM0 is the USB port of an ESP32 chip itself (USB id 303a:1001, \"USB "
        "JTAG/serial debug unit\"), not the controller's: the controller connects through a "
        "Silicon Labs CP210x bridge, and no serial port here is one.\nIf the controller is not "
        "plugged in, plug it in with a USB data cable, then start the migration again.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("fm-search");
    // Left empty, so no holder can be found and the paragraphs rest on the times and on /sys.
    dir.make_dir("proc");
    unsigned minor = 200;
    for (const FakeTty& t : c.ttys) add_fake_tty(dir.at("sys"), t);
    ports.clear();
    for (const std::string& p : c.ports) {
      // Open to everyone, so that no permission cause joins the expected paragraphs. The type is
      // left at its default, a character device.
      make_node({p.c_str(), 0666, "dialout"}, dir.path(), minor++);
      ports.push_back({placed(p, dir.path()), "USB Serial"});
    }
    const LinuxRoots roots{dir.at("sys"), dir.at("proc")};
    // Set anew in each case, because the roots lie in a temporary folder that lasts only for one
    // turn of the loop.
    platform().inspect_ports = [roots](const std::vector<PortInfo>& listed) {
      return inspect_ports_linux(listed, roots);
    };
    // The hook returns an optional, so the list has to be wrapped; here there is always a list,
    // even if it were empty.
    platform().identify_ports = [roots](const std::vector<PortInfo>& listed) {
      return std::optional<std::vector<PortIdentity>>(identify_ports_linux(listed, roots));
    };
    // One status and one duration for each port; both lists have to match the ports of this case.
    statuses.assign(ports.size(), 2);
    durations = c.took;
    // Cleared along with the recorded lines, so that nothing from the case before counts in this
    // one.
    launches.clear();
    lines.clear();
    failed_discovery();
    std::vector<Line> expected{err(kNoDeviceLine)};
    for (const std::string& p : c.paragraphs) expected.push_back(err(placed(p, dir.path())));
    // Compares the complete list, so an extra paragraph, a missing one or a different order fails
    // as well as a changed word.
    EXPECT_EQ(err_lines(), expected);
  }
}

}  // namespace
}  // namespace flash_migration::testing
