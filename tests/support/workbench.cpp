/*
 * Sets up the bench in its constructor and then answers from that state. The sandbox comes first
 * because the chip and the port paths lie in it; the body then writes the port list, settles
 * esptool's configuration, swaps the tool and generates the images. environment() has to match
 * those choices of tool and settings, and migrated_flash() is built from the images read back
 * there.
 */
#include "workbench.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "files.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

// Runs while chip_ is being initialised, before the constructor's body, so the folder has to be
// made here. The link itself is just named.
std::string pty_link(const Sandbox& box) {
  box.dir().make_dir("dev");
  return box.dir().at("dev/ttyUSB0");
}

}  // namespace

Workbench::Workbench(std::string tool, SimulatedChip::Link link, EsptoolSettings settings)
    : tool_(std::move(tool)),
      settings_(settings),
      chip_(box_.dir(), legacy_flash(), link, pty_link(box_)),
      console_port_(box_.dir().at("dev/ttyS0")) {
  box_.set_ports(console_port_ + "\tttyS0\n" + chip_.port() + "\t" +
                 std::string(BRIDGE_DESCRIPTION) + "\n");
  if (settings_ == EsptoolSettings::kFewAttempts)
    box_.dir().write_file("esptool.cfg", "[esptool]\nconnect_attempts = 2\n");
  else
    box_.dir().make_dir("home");

  // The stand-in tool makes way for the real one.
  fs::remove(fs::path(box_.bin_dir()) / "esptool");
  // A tool of another name, such as esptool.py, gets a link called esptool; one already so named
  // is found through environment(). The removal above comes first because create_symlink fails on
  // an existing name.
  if (fs::path(tool_).filename() != "esptool") {
    fs::create_symlink(tool_, fs::path(box_.bin_dir()) / "esptool");
  }

  RunResult made =
      run_program({.argv = {CHIP_SIM_PYTHON, "-B", CHIP_SIM_MAKE_IMAGES, box_.app_dir()}});
  if (made.status != 0) throw std::runtime_error("make_images.py failed: " + made.err);
  for (const ImageSlot& slot : IMAGE_SLOTS) {
    images_[slot.file] = read_file(box_.app_dir() + "/" + slot.file);
  }
}

std::vector<EnvChange> Workbench::environment() const {
  std::vector<EnvChange> env = box_.environment();
  const char* ours = std::getenv("PATH");
  // An unset or empty PATH adds no colon, as an empty element would mean the current directory.
  // With /opt/x/esptool the result is /opt/x, the sandbox's bin, then the inherited PATH.
  std::string path =
      box_.bin_dir() + (ours != nullptr && *ours != '\0' ? ":" + std::string(ours) : "");
  // A tool named esptool is found in its own directory, so that a launcher script that finds
  // its files from its own path (as ../shared/bin/esptool does) still can.
  if (fs::path(tool_).filename() == "esptool") {
    path = fs::path(tool_).parent_path().string() + ":" + path;
  }
  env.push_back({"PATH", path});
  if (settings_ == EsptoolSettings::kFewAttempts) {
    for (const char* name : ESPTOOL_VARIABLES) env.push_back({name, std::nullopt});
    env.push_back({"ESPTOOL_CFGFILE", box_.dir().at("esptool.cfg")});
  } else {
    const std::vector<EnvChange> none = without_esptool_settings(box_.dir().at("home"));
    env.insert(env.end(), none.begin(), none.end());
  }
  // Not into the tool's own tree, which may be shared.
  env.push_back({"PYTHONDONTWRITEBYTECODE", "1"});
  return env;
}

std::string Workbench::legacy_flash() {
  std::string flash(FLASH_SIZE, '\0');
  for (std::size_t i = 0; i < flash.size(); ++i) {
    // The remainder is at most 254. The bytes start 0, 131, 7, and the shift adds one more for
    // each 4096-byte block.
    flash[i] = static_cast<char>((i * 131 + (i >> 12)) % 255);  // never 0xFF
  }
  return flash;
}

std::string Workbench::migrated_flash() const {
  std::string flash(FLASH_SIZE, '\xFF');
  for (const ImageSlot& slot : IMAGE_SLOTS) {
    const std::string& bytes = images_.at(slot.file);
    // Replaces as many bytes as it inserts, so the size stays FLASH_SIZE while each image ends
    // within the flash.
    flash.replace(slot.address, bytes.size(), bytes);
  }
  return flash;
}

}  // namespace flash_migration::testing
