#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "esptool.h"
#include "flash_migration.h"
#include "platform.h"
#include "stop.h"
#include "text.h"

namespace flash_migration {
namespace {

constexpr std::chrono::milliseconds RETRY_PAUSE{400};

const std::vector<std::string>& rates(const MigrationConfig& cfg) {
  if (cfg.baud_try_fault) throw SettingsFault{one_line(*cfg.baud_try_fault)};
  return cfg.baud_try;
}

// Tries each rate in turn until the command built for it succeeds.
template <typename Announce, typename Command>
bool try_rates(const MigrationConfig& cfg, Announce announce, Command command) {
  for (const std::string& baud : rates(cfg)) {
    emit(announce(baud));
    if (run_esptool(command(baud)) == 0) return true;
    // The pause follows the last rate too: a step that fails at all four default rates waits 4 x
    // 400 ms = 1.6 s before it gives up.
    platform().pause(RETRY_PAUSE);
    // A stop during the pause must not announce the next rate.
    stop_if_requested();
  }
  // An empty rate list also ends here without starting the tool, and the caller then dies as if
  // every rate had failed.
  return false;
}

}  // namespace

std::string target_line(const MigrationConfig& cfg) {
  return trim_trailing_white_space("Target: " + cfg.name + " " + cfg.version);
}

void flash_images(const MigrationConfig& cfg) {
  begin_tool_run();
  const std::string port = find_device_port();

  std::map<std::string, std::string> image_paths;
  for (const ImageEntry& image : cfg.images) {
    if (image.fault) throw SettingsFault{one_line(*image.fault)};
    image_paths[image.name] = resolve_resource(image.file);
  }

  emit("======================================");
  emit("   Velmora Legacy to Dravon Migration");
  emit("======================================\n");
  emit(target_line(cfg));
  emit("Using port: " + printable(port));
  emit("Images:");
  for (const ImageSlot& slot : IMAGE_ORDER) {
    const std::string name(slot.name);
    emit("  - " + name + " @ " + std::string(slot.offset) + ": " + image_paths.at(name));
  }
  emit("");

  if (cfg.erase_first) {
    const bool erased = try_rates(
        cfg, [](const std::string& baud) { return "Erasing full flash @ " + baud + " baud ..."; },
        [&](const std::string& baud) { return erase_args(port, baud); });
    if (!erased) die("Full erase failed on all baud rates.");
  }

  for (const ImageSlot& slot : IMAGE_ORDER) {
    const std::string name(slot.name);
    const std::string offset(slot.offset);
    const std::string& path = image_paths.at(name);
    const bool written = try_rates(
        cfg,
        [&](const std::string& baud) {
          return "Flashing " + name + " @ " + offset + " with baud " + baud + " ...";
        },
        [&](const std::string& baud) { return write_args(port, baud, offset, path); });
    if (!written) die("Flashing failed for " + name + " at " + offset + ".");
  }

  if (cfg.verify_after_flash) {
    for (const ImageSlot& slot : IMAGE_ORDER) {
      const std::string name(slot.name);
      const std::string offset(slot.offset);
      emit("Verifying " + name + " @ " + offset + " ...");
      const int status = run_esptool(verify_args(port, offset, image_paths.at(name)));
      if (status != 0) die("Verification failed for " + name + ".");
    }
  }

  // Appended rather than "\n" + std::string(...), which GCC 12 misreads as an overlapping copy
  // (-Wrestrict) when optimizing.
  emit(std::string("\n").append(SUCCESS_TEXT));
  emit("Power-cycle the controller and confirm it boots into Dravon.\n");
}

void main() { flash_images(load_cfg()); }

}  // namespace flash_migration
