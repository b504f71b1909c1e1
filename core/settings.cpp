#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "flash_migration.h"
#include "locations.h"
#include "settings_json.h"

namespace flash_migration {
namespace {

using nlohmann::ordered_json;

std::string kind_of(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case ordered_json::value_t::string:
      return "a text";
    case ordered_json::value_t::array:
      return "a list";
    case ordered_json::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// The flags count as off for false, null, zero and anything empty; any other value, even the
// text "false", counts as on.
bool truthy(const ordered_json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() != 0;
  if (v.is_number()) return v.get<std::int64_t>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();  // only a list or an object is left
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  // Only plain files: opening a FIFO or a device could block the run for good.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void apply_setting(MigrationConfig& cfg, const SettingsDocument& doc, const std::string& key,
                   const ordered_json& value) {
  const std::string pointer = child_pointer("", key);
  if (key == "name") {
    cfg.name = settings_value_text(doc, value, pointer);
  } else if (key == "version") {
    cfg.version = settings_value_text(doc, value, pointer);
  } else if (key == "baud_try") {
    if (value.is_array()) {
      cfg.baud_try.clear();
      for (std::size_t i = 0; i < value.size(); ++i)
        cfg.baud_try.push_back(settings_value_text(doc, value[i], child_pointer(pointer, i)));
      cfg.baud_try_fault.reset();
    } else {
      cfg.baud_try_fault = std::string(SETTINGS_FILE) +
                           ": baud_try must be a list of baud rates, not " + kind_of(value) + ".";
    }
  } else if (key == "erase_first") {
    cfg.erase_first = truthy(value);
  } else if (key == "verify_after_flash") {
    cfg.verify_after_flash = truthy(value);
  } else {
    cfg.extra[key] = value;
  }
}

// Merges the file's image map member by member; false when the member cannot be a map at all.
bool merge_images(MigrationConfig& cfg, const ordered_json& images) {
  const bool empty_text = images.is_string() && images.get_ref<const std::string&>().empty();
  if (empty_text || (images.is_array() && images.empty())) return true;
  if (!images.is_object()) return false;
  for (const auto& [name, file] : images.items()) {
    ImageEntry entry{name, {}, {}};
    if (file.is_string()) {
      entry.file = file.get<std::string>();
    } else {
      entry.fault = std::string(SETTINGS_FILE) + ": the file name of image " + name +
                    " must be a text, not " + kind_of(file) + ".";
    }
    auto it = std::find_if(cfg.images.begin(), cfg.images.end(),
                           [&](const ImageEntry& e) { return e.name == name; });
    if (it != cfg.images.end())
      *it = std::move(entry);
    else
      cfg.images.push_back(std::move(entry));
  }
  return true;
}

// Applies one candidate file; false when it cannot be used and the search goes on. Members other
// than images that were applied before a failure stay applied.
bool apply_file(MigrationConfig& cfg, const std::string& path) {
  const std::optional<std::string> bytes = read_whole_file(path);
  if (!bytes) return false;
  const std::optional<SettingsDocument> doc = parse_settings_json(*bytes);
  if (!doc || !doc->value.is_object()) return false;
  for (const auto& [key, value] : doc->value.items())
    if (key != "images") apply_setting(cfg, *doc, key, value);
  const auto images = doc->value.find("images");
  return images == doc->value.end() || merge_images(cfg, *images);
}

}  // namespace

MigrationConfig load_cfg() {
  MigrationConfig cfg;
  for (const std::string& dir : {app_dir(), bundled_dir()}) {
    const std::string path = join_path(dir, std::string(SETTINGS_FILE));
    if (!path_exists(path)) continue;
    try {
      if (apply_file(cfg, path)) return cfg;
    } catch (const std::exception&) {
      // An unusable settings file is passed over like a missing one.
    }
  }
  return cfg;
}

}  // namespace flash_migration
