/*
 * Builds a fake /sys out of plain folders, files and relative symlinks, and wraps a command line
 * so that a program sees it as the real one. A test describes a tty, lays it out below its own
 * folder, then runs the wrapped command. Only that last step needs rights to mount; the layout is
 * ordinary file work.
 */
#include "fake_sys.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file);
  out << text;
  // Flushed here so that a failed open or write throws now, not silently when the stream is
  // destroyed.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

FakeTty usb_serial_tty(const std::string& name, const std::string& vendor,
                       const std::string& product, const char* usb_product) {
  const std::string device = std::string(FAKE_ROOT_HUB) + "/1-1";
  // The link is resolved from the tty's own folder: three steps up from 1-1:1.0/ttyUSB0/tty/<name>
  // is 1-1:1.0, and ttyUSB0 below it is the port. That port folder keeps its name whatever `name`
  // is.
  return {name,
          device + "/1-1:1.0/ttyUSB0/tty/" + name,
          "../../../ttyUSB0",
          device,
          vendor,
          product,
          usb_product};
}

void add_fake_tty(const std::string& sys, const FakeTty& tty) {
  const fs::path root(sys);
  const fs::path folder = root / "devices" / tty.folder;
  fs::create_directories(folder);
  // Creating a link that already exists throws, so a tty name can be added only once to a given
  // fake.
  if (!tty.device_link.empty()) fs::create_symlink(tty.device_link, folder / "device");
  fs::create_directories(root / "class" / "tty");
  // Relative, as the kernel's are: from sys/class/tty to sys/devices.
  fs::create_symlink(fs::path("../../devices") / tty.folder, root / "class" / "tty" / tty.name);
  if (tty.usb_device.empty()) return;
  const fs::path usb = root / "devices" / tty.usb_device;
  write(usb / "idVendor", tty.vendor + "\n");
  write(usb / "idProduct", tty.product + "\n");
  if (tty.usb_product != nullptr) write(usb / "product", std::string(tty.usb_product) + "\n");
  // The root hub above has ids of its own, which are not the device's.
  write(root / "devices" / FAKE_ROOT_HUB / "idVendor", "1d6b\n");
  write(root / "devices" / FAKE_ROOT_HUB / "idProduct", "0002\n");
}

std::vector<std::string> with_fake_sys(const std::string& sys,
                                       const std::vector<std::string>& argv) {
  // sh takes the first argument after its script as $0, here `sys`, and the rest as "$@", so
  // neither paths nor arguments are parsed as shell text. The program starts only if the mount
  // worked, and exec puts it in the shell's place, so its exit status reaches the caller directly.
  std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "--",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$0\" /sys && exec \"$@\"",
                                      sys};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace flash_migration::testing
