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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "as_nobody.h"
#include "core_test.h"
#include "no_device.h"
#include "port_inspection_linux.h"

namespace flash_migration::testing {
namespace {

namespace fs = std::filesystem;

// ---- The cases ----------------------------------------------------------------------------------

// In paths, @ stands for the fixture's folder.
struct Node {
  const char* path;
  mode_t mode;
  const char* group;
  char type = 'c';  // c: a character device; f: a plain file; p: a FIFO; d: a folder
};

struct Link {
  const char* path;
  const char* target;
};

// A file of the fake /sys or /proc (relative to the fixture) put in place of what the case laid
// out there: a FIFO nobody writes, or a link to what `target` names.
struct OddFile {
  const char* path;
  const char* target;  // "fifo", or where the link leads
};

// Becomes a folder under the fixture's proc, with a comm file and an fd folder that holds one link
// for each open file.
struct FakeProcess {
  const char* pid;
  const char* comm;
  std::vector<std::string> open_files;
  bool hidden = false;  // its descriptors are root's alone, as another user's are
};

struct FakeInterface {
  const char* driver;
  bool has_tty;  // the serial driver made a ttyUSB<n> below the interface
};

struct FakeUsbDevice {
  const char* name;  // as in /sys/bus/usb/devices: 1-1
  const char* vendor;
  const char* product;
  const char* driver;  // bound to its interface 1.0
  bool has_tty;        // the serial driver made ttyUSB0 below the interface
  const char* node;    // bus and device number: "001/004"
  std::vector<FakeInterface> more_interfaces = {};  // 1.1, 1.2, ...
};

struct InspectionCase {
  const char* label;
  std::vector<Node> nodes = {};
  std::vector<std::string> ports = {};  // the listing the run has
  std::vector<FakeProcess> processes = {};
  std::vector<FakeUsbDevice> usb = {};
  std::vector<const char*> session_groups = {};  // nobody's groups in this session
  std::vector<std::string> expected = {};        // describe() of each cause found
  const char* self = "";                         // what /proc/self names
  std::vector<Link> links = {};
  std::vector<OddFile> odd_files = {};
  // Groups that the group database lists nobody in, beyond its own: the child sees a copy of
  // /etc/group that says so.
  std::vector<const char*> database_groups = {};
};

// The space goes before each name, so an empty list adds nothing and the expected line reads "by;"
// or ends in "running:".
std::string describe_processes(const std::vector<Process>& processes) {
  std::string text;
  for (const Process& p : processes) text += " " + p.name + "(" + std::to_string(p.pid) + ")";
  return text;
}

// Reduces a cause to one line of facts, so the cases do not depend on the wording shown to the
// user.
struct Describe {
  std::string operator()(const PortNotPermitted& c) const {
    return "denied " + c.device + " group " + c.group + " user " + c.user +
           (c.member_since_login ? " member since login" : " not a member");
  }
  std::string operator()(const PortHeld& c) const {
    return "held " + c.device + " by" + describe_processes(c.holders);
  }
  std::string operator()(const BridgeTaken& c) const {
    return "taken " + std::string(c.bridge.chip) + " by" + describe_processes(c.holders) +
           "; brltty running:" + describe_processes(c.brltty_running);
  }
  // No case below expects this line; the overload is there because std::visit must be able to take
  // every alternative of the variant.
  std::string operator()(const BridgeWithoutDriver& c) const {
    return "no driver " + std::string(c.bridge.chip);
  }
};

const std::string kDriverHint = "\nERROR: " + std::string(DRIVER_HINT) + "\n";
const std::string kNoDevice =
    "\nERROR: No ESP32 device responded on the detected serial ports.\nIf this is Windows, "
    "confirm the Silicon Labs CP210x driver is installed and a COM port is visible in Device "
    "Manager.\n";

// usbfs is the kernel's driver for an interface that a program has claimed directly, so the bridge
// has no tty.
const FakeUsbDevice kCp2102TakenOverUsb{"1-1", "10c4", "ea60", "usbfs", false, "001/004"};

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
};

// ---- The fixture --------------------------------------------------------------------------------

std::string placed(std::string text, const std::string& root) {
  // Searches from the start again until no @ is left, so root must not contain one itself or the
  // loop would not end.
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

// Throws with the group's name, so a system without that group fails plainly instead of running a
// case with a wrong number.
gid_t gid_of(const char* name) {
  const group* g = getgrnam(name);
  if (g == nullptr) throw std::runtime_error(std::string("no group ") + name);
  return g->gr_gid;
}

void make_node(const Node& node, const std::string& root, unsigned minor) {
  const std::string path = placed(node.path, root);
  fs::create_directories(fs::path(path).parent_path());
  int made = -1;
  switch (node.type) {
    case 'c':  // a tty device number no driver serves here: the inspection never opens it
      made = mknod(path.c_str(), S_IFCHR | 0600, makedev(188, minor));
      break;
    case 'f':
      made = creat(path.c_str(), 0600);
      if (made >= 0) made = close(made);
      break;
    case 'p':
      made = mkfifo(path.c_str(), 0600);
      break;
    case 'd':
      made = mkdir(path.c_str(), 0700);
      break;
  }
  if (made != 0 || chown(path.c_str(), 0, gid_of(node.group)) != 0 ||
      chmod(path.c_str(), node.mode) != 0)
    throw std::runtime_error("making " + path + ": " + std::strerror(errno));
}

void make_link(const Link& link, const std::string& root) {
  const std::string path = placed(link.path, root);
  fs::create_directories(fs::path(path).parent_path());
  fs::create_symlink(placed(link.target, root), path);
}

void make_odd_file(const OddFile& odd, const TempDir& dir) {
  const std::string path = dir.at(odd.path);
  fs::remove(path);
  fs::create_directories(fs::path(path).parent_path());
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
    const std::string name = line.substr(0, line.find(':'));
    if (std::find(groups.begin(), groups.end(), name) != groups.end())
      line += line.back() == ':' ? "nobody" : ",nobody";
    text += line + "\n";
  }
  const std::string path = dir.write_file("group", text);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  return path;
}

void make_process(const FakeProcess& p, const TempDir& dir) {
  const std::string base = std::string("proc/") + p.pid;
  dir.write_file(base + "/comm", std::string(p.comm) + "\n");
  const std::string fds = dir.make_dir(base + "/fd");
  int fd = 3;
  // Numbering starts after the three standard streams. A link may point to nothing, which lets a
  // case show a holder of a port that is gone.
  for (const std::string& file : p.open_files)
    fs::create_symlink(placed(file, dir.path()), fds + "/" + std::to_string(fd++));
  // The folder belongs to root, so nobody cannot list the links. The comm file lies outside it, so
  // the process can still be known by name.
  if (p.hidden) fs::permissions(fds, fs::perms::owner_all);
}

void make_usb_device(const FakeUsbDevice& d, const TempDir& dir) {
  const std::string base = std::string("sys/bus/usb/devices/") + d.name;
  dir.write_file(base + "/idVendor", std::string(d.vendor) + "\n");
  dir.write_file(base + "/idProduct", std::string(d.product) + "\n");
  const std::string node = d.node;
  dir.write_file(base + "/busnum", std::to_string(std::stoi(node.substr(0, 3))) + "\n");
  dir.write_file(base + "/devnum", std::to_string(std::stoi(node.substr(4))) + "\n");
  std::vector<FakeInterface> interfaces{{d.driver, d.has_tty}};
  interfaces.insert(interfaces.end(), d.more_interfaces.begin(), d.more_interfaces.end());
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const std::string interface = base + "/" + d.name + ":1." + std::to_string(i);
    dir.make_dir(interface);
    fs::create_symlink(dir.make_dir(std::string("sys/bus/usb/drivers/") + interfaces[i].driver),
                       dir.at(interface + "/driver"));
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

long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

#ifdef SANITIZED_BUILD
// The sanitizers reserve far more address space than any limit that would still catch a read
// that goes on and on; the plain build catches it.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class PortInspectionLinuxTest : public CoreTest {
 protected:
  // Runs discovery over `ports` as nobody with `groups`, inspecting below `roots`, with
  // `group_database` as /etc/group when one is given.
  std::string run_as_nobody(const std::vector<const char*>& groups, const LinuxRoots& roots,
                            const std::string& group_database) {
    std::vector<gid_t> gids;
    for (const char* g : groups) gids.push_back(gid_of(g));
    platform().inspect_ports = [roots](const std::vector<PortInfo>& listed) {
      return inspect_ports_linux(listed, roots);
    };
    statuses.assign(ports.size(), 1);
    return as_nobody(
        [&] {
          // An inspection that waits on a file, or reads one on and on, fails its case here
          // instead of hanging the suite or filling the machine's memory.
          alarm(60);
          if (!kSanitized) {
            const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &memory);
          }
          const long peak_before = peak_memory_kib();
          std::string report;
          for (const NoDeviceCause& c : inspect_ports_linux(ports, roots))
            report += std::visit(Describe{}, c) + "\n";
          report += std::string(kSeparator) + "\n";
          try {
            find_device_port();
          } catch (const MigrationAbort&) {
          }
          for (const Line& l : lines)
            if (l.channel == Channel::kStderr) report += l.text + kSeparator;
          return std::to_string(peak_memory_kib() - peak_before) + "\n" + report;
        },
        gids, group_database);
  }
};

TEST_F(PortInspectionLinuxTest, FindsEachCauseFromTheFactsAndKeepsTheErrorLinesFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "makes device nodes and changes user: needs root, as in CI";
  for (const InspectionCase& c : kCases) {
    SCOPED_TRACE(c.label);
    TempDir dir("fm-inspect");
    // Readable by nobody; the child reads the fixture and nothing else of ours.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    dir.make_dir("sys/bus/usb/devices");
    dir.make_dir("proc");
    unsigned minor = 200;
    for (const Node& n : c.nodes) make_node(n, dir.path(), minor++);
    for (const FakeProcess& p : c.processes) make_process(p, dir);
    for (const FakeUsbDevice& d : c.usb) make_usb_device(d, dir);
    for (const Link& l : c.links) make_link(l, dir.path());
    for (const OddFile& f : c.odd_files) make_odd_file(f, dir);
    if (*c.self) fs::create_symlink(c.self, dir.at("proc/self"));

    ports.clear();
    lines.clear();
    for (const std::string& p : c.ports) ports.push_back({placed(p, dir.path()), "USB Serial"});
    std::string report = run_as_nobody(
        c.session_groups, {dir.at("sys"), dir.at("proc")},
        c.database_groups.empty() ? "" : group_database_with_nobody_in(c.database_groups, dir));
    const std::size_t growth_end = report.find('\n');
    ASSERT_NE(growth_end, std::string::npos) << report;
    EXPECT_LT(std::stol(report.substr(0, growth_end)), kGrowthLimitKib);
    report.erase(0, growth_end + 1);

    std::string expected;
    for (const std::string& e : c.expected) expected += placed(e, dir.path()) + "\n";
    const std::size_t split = report.find(std::string(kSeparator) + "\n");
    ASSERT_NE(split, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, split), expected);

    // The specified error line first and unchanged, then one paragraph per cause, each followed
    // by an empty line.
    std::vector<std::string> err_texts;
    const std::string err_part = report.substr(split + 2);
    for (std::size_t at = 0, next; (next = err_part.find(kSeparator, at)) != std::string::npos;
         at = next + 1)
      err_texts.push_back(err_part.substr(at, next - at));
    ASSERT_FALSE(err_texts.empty());
    EXPECT_EQ(err_texts[0], c.ports.empty() ? kDriverHint : kNoDevice);
    EXPECT_EQ(err_texts.size(), 1 + c.expected.size());
    for (std::size_t i = 1; i < err_texts.size(); ++i) {
      EXPECT_FALSE(err_texts[i].empty());
      EXPECT_EQ(err_texts[i].back(), '\n');
    }
  }
}

}  // namespace
}  // namespace flash_migration::testing
