// What Linux shows without opening a port: access() and the owner of each listed device node,
// against this process's groups and the group database; the open files of every process we may
// look at in /proc; and the USB devices in /sys, whose interfaces name the driver bound to them.
// A bridge claimed by a program through libusb has its interface bound to "usbfs", and then no
// serial driver makes a tty for it. Every file of /sys and /proc is read by read_system_text(): a
// FIFO or a device in its place must not hang the run or fill the memory, and a file that cannot
// serve drops only its fact.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "plain_file.h"
#include "port_inspection.h"
#include "port_inspection_linux.h"
#include "usb_bridges.h"

namespace flash_migration {
namespace {

namespace fs = std::filesystem;

std::string link_target(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

// The names in `dir`, sorted, so that the causes come in the same order on every run; none when
// it cannot be read.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool all_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

struct ProcessFiles {
  Process process;
  std::vector<std::string> open_files;  // where each descriptor leads, as /proc names it
};

// Every process but this one, with the files it holds open as far as /proc lets us see them:
// another user's descriptors are hidden from an ordinary user, their names are not.
std::vector<ProcessFiles> read_processes(const fs::path& proc) {
  const std::string self = link_target(proc / "self");
  std::vector<ProcessFiles> processes;
  for (const std::string& name : entries(proc)) {
    if (!all_digits(name) || name == self) continue;
    // Gone meanwhile, or no process that can be named.
    std::optional<std::string> comm = read_system_text(proc / name / "comm");
    if (!comm) continue;
    ProcessFiles p{{std::strtol(name.c_str(), nullptr, 10), std::move(*comm)}, {}};
    for (const std::string& fd : entries(proc / name / "fd")) {
      std::string target = link_target(proc / name / "fd" / fd);
      if (!target.empty()) p.open_files.push_back(std::move(target));
    }
    processes.push_back(std::move(p));
  }
  std::sort(processes.begin(), processes.end(), [](const ProcessFiles& a, const ProcessFiles& b) {
    return a.process.pid < b.process.pid;
  });
  return processes;
}

std::vector<Process> holders_of(const std::vector<ProcessFiles>& processes,
                                const std::vector<std::string>& paths) {
  std::vector<Process> holders;
  for (const ProcessFiles& p : processes) {
    const bool holds = std::any_of(p.open_files.begin(), p.open_files.end(), [&](const auto& f) {
      return std::find(paths.begin(), paths.end(), f) != paths.end();
    });
    if (holds) holders.push_back(p.process);
  }
  return holders;
}

std::vector<Process> named(const std::vector<ProcessFiles>& processes, const std::string& name) {
  std::vector<Process> found;
  for (const ProcessFiles& p : processes)
    if (p.process.name == name) found.push_back(p.process);
  return found;
}

std::optional<std::string> user_name(uid_t uid, gid_t& primary_group) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  primary_group = entry.pw_gid;
  return std::string(entry.pw_name);
}

std::string group_name(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::to_string(gid);
  return entry.gr_name;
}

bool in_process_groups(gid_t gid) {
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The groups the group database gives `user`, whose primary group is `primary`.
bool in_database_groups(const std::string& user, gid_t primary, gid_t gid) {
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user.c_str(), primary, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<std::size_t>(count));
  }
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Only the case a group explains: a node this process may not open whose group it is not in.
// Anything else (the group lacks the right, an ACL or a security module forbids it) is no fact
// this inspection can word.
std::optional<PortNotPermitted> not_permitted(const std::string& device, gid_t node_group) {
  if (access(device.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  if (in_process_groups(node_group)) return std::nullopt;
  gid_t primary = 0;
  const std::optional<std::string> user = user_name(geteuid(), primary);
  if (!user) return std::nullopt;
  return PortNotPermitted{device, group_name(node_group), *user,
                          in_database_groups(*user, primary, node_group)};
}

std::optional<std::uint16_t> usb_id(const fs::path& file) {
  const std::string text = read_system_text(file).value_or(std::string());
  if (text.size() != 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return std::nullopt;
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The node through which a program claims the device with libusb.
std::optional<std::string> usb_node(const fs::path& device) {
  const std::string bus = read_system_text(device / "busnum").value_or(std::string());
  const std::string dev = read_system_text(device / "devnum").value_or(std::string());
  if (!all_digits(bus) || !all_digits(dev)) return std::nullopt;
  char node[64];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03ld/%03ld",
                std::strtol(bus.c_str(), nullptr, 10), std::strtol(dev.c_str(), nullptr, 10));
  return std::string(node);
}

void find_taken_bridges(const fs::path& sys, const std::vector<ProcessFiles>& processes,
                        std::vector<NoDeviceCause>& causes) {
  const fs::path devices = sys / "bus" / "usb" / "devices";
  for (const std::string& name : entries(devices)) {
    if (name.find(':') != std::string::npos) continue;  // an interface, not a device
    const fs::path device = devices / name;
    const std::optional<std::uint16_t> vendor = usb_id(device / "idVendor");
    const std::optional<std::uint16_t> product = usb_id(device / "idProduct");
    const UsbBridge* bridge = vendor && product ? known_bridge(*vendor, *product) : nullptr;
    if (bridge == nullptr) continue;

    bool has_tty = false;
    bool claimed = false;
    for (const std::string& interface : entries(device)) {
      if (interface.rfind(name + ":", 0) != 0) continue;
      claimed =
          claimed || fs::path(link_target(device / interface / "driver")).filename() == "usbfs";
      // A USB serial driver makes ttyUSB<n> below the interface, the modem driver tty/ttyACM<n>.
      for (const std::string& child : entries(device / interface))
        has_tty = has_tty || child.rfind("tty", 0) == 0;
    }
    if (has_tty || !claimed) continue;
    const std::optional<std::string> node = usb_node(device);
    std::vector<Process> holders = node ? holders_of(processes, {*node}) : std::vector<Process>{};
    causes.push_back(BridgeTaken{*bridge, std::move(holders), named(processes, "brltty")});
  }
}

// What the kernel shows of the tty behind one listed port. A tty that a driver made for hardware
// has a device link in its class entry; a USB one has its USB device (the folder with the ids)
// above that device: one folder up for a modem's ttyACM, two for a USB serial driver's ttyUSB.
// rfcomm ttys are Bluetooth links; a pseudo-terminal has no device at all.
PortIdentity port_identity(const PortInfo& port, const fs::path& sys) {
  using Kind = PortIdentity::Kind;
  PortIdentity identity;
  identity.device = port.device;
  identity.holders_looked_for = true;
  struct stat node {};
  identity.exists = stat(port.device.c_str(), &node) == 0;

  std::error_code ec;
  const fs::path real = fs::canonical(port.device, ec);
  const std::string name = (ec ? fs::path(port.device) : real).filename().string();
  if (name.rfind("rfcomm", 0) == 0) {
    identity.kind = Kind::kBluetooth;
    return identity;
  }
  const fs::path device = sys / "class" / "tty" / name / "device";
  fs::path at = fs::canonical(device, ec);
  if (ec) return identity;
  const fs::path top = fs::canonical(sys, ec);
  if (ec) return identity;
  for (; at != top && at != at.parent_path(); at = at.parent_path()) {
    // The first such folder is the device; its hub above has ids too. Ids that cannot be read
    // leave a USB device that names nothing.
    if (!fs::exists(at / "idVendor", ec)) continue;
    identity.kind = Kind::kUsb;
    const std::optional<std::uint16_t> vendor = usb_id(at / "idVendor");
    const std::optional<std::uint16_t> product = usb_id(at / "idProduct");
    if (vendor && product) {
      identity.vendor = *vendor;
      identity.product = *product;
    }
    identity.usb_product = read_system_text(at / "product").value_or(std::string());
    return identity;
  }
  identity.kind = Kind::kBuiltIn;
  return identity;
}

// The rule as the .deb installs it: a plain file in udev's own rules folder.
bool device_rule_installed(const LinuxRoots& roots) {
  struct stat rule {};
  return stat((fs::path(roots.udev_rules) / DEVICE_RULE_FILE).c_str(), &rule) == 0 &&
         S_ISREG(rule.st_mode);
}

// logind's record of this session (pam_systemd names it in XDG_SESSION_ID): a session at the
// computer has a seat and is not remote; one over SSH is remote and has none.
SessionSeat session_seat(const LinuxRoots& roots) {
  const char* id = std::getenv("XDG_SESSION_ID");
  // A name, never a path: the variable comes from outside.
  if (id == nullptr || *id == '\0' ||
      std::string_view(id).find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
          std::string_view::npos)
    return SessionSeat::kUnknown;
  const std::optional<std::string> record =
      read_plain_file((fs::path(roots.run) / "systemd" / "sessions" / id).string(), 64 * 1024);
  if (!record) return SessionSeat::kUnknown;
  bool seat = false;
  bool remote = false;
  std::size_t at = 0;
  while (at < record->size()) {
    std::size_t end = record->find('\n', at);
    if (end == std::string::npos) end = record->size();
    const std::string_view line(record->data() + at, end - at);
    seat = seat || (line.rfind("SEAT=", 0) == 0 && line.size() > 5);
    remote = remote || line == "REMOTE=1";
    at = end + 1;
  }
  return seat && !remote ? SessionSeat::kAtTheComputer : SessionSeat::kElsewhere;
}

}  // namespace

std::vector<PortIdentity> identify_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots) {
  std::vector<PortIdentity> identities;
  for (const PortInfo& port : ports) identities.push_back(port_identity(port, roots.sys));
  return identities;
}

std::vector<NoDeviceCause> inspect_ports_linux(const std::vector<PortInfo>& ports,
                                               const LinuxRoots& roots) {
  std::vector<NoDeviceCause> causes;
  std::vector<const PortInfo*> present;
  for (const PortInfo& port : ports) {
    struct stat node {};
    // Gone since it was listed: unplugged meanwhile, which explains nothing.
    if (stat(port.device.c_str(), &node) != 0) continue;
    // Only a character device can be the port: neither the node's group nor its holders say
    // anything of a FIFO or a folder in its place, and a plain file there is a cause of its own.
    if (S_ISREG(node.st_mode)) {
      std::error_code ec;
      const fs::path file = fs::canonical(port.device, ec);
      causes.push_back(PortIsPlainFile{port.device, ec ? port.device : file.string()});
      continue;
    }
    if (!S_ISCHR(node.st_mode)) continue;
    present.push_back(&port);
    if (std::optional<PortNotPermitted> denied = not_permitted(port.device, node.st_gid)) {
      const PortIdentity id = port_identity(port, roots.sys);
      denied->known_bridge =
          id.kind == PortIdentity::Kind::kUsb && known_bridge(id.vendor, id.product) != nullptr;
      denied->device_rule_installed = device_rule_installed(roots);
      denied->seat = session_seat(roots);
      causes.push_back(std::move(*denied));
    }
  }

  const std::vector<ProcessFiles> processes = read_processes(roots.proc);
  for (const PortInfo* port : present) {
    std::vector<std::string> paths{port->device};
    std::error_code ec;
    const fs::path real = fs::canonical(port->device, ec);
    if (!ec && real != port->device) paths.push_back(real.string());
    std::vector<Process> holders = holders_of(processes, paths);
    if (!holders.empty()) causes.push_back(PortHeld{port->device, std::move(holders)});
  }

  find_taken_bridges(roots.sys, processes, causes);
  return causes;
}

std::vector<NoDeviceCause> inspect_ports(const std::vector<PortInfo>& ports) {
  return inspect_ports_linux(ports, LinuxRoots{});
}

std::optional<std::vector<PortIdentity>> identify_ports(const std::vector<PortInfo>& ports) {
  return identify_ports_linux(ports, LinuxRoots{});
}

}  // namespace flash_migration
