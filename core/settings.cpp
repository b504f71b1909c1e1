#include "settings.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "locations.h"
#include "settings_file.h"
#include "settings_json.h"
#include "settings_name_index.h"
#include "text.h"

namespace flash_migration {
namespace {

std::string kind_of(JsonValue v) {
  switch (v.kind()) {
    case JsonKind::kNull:
      return "null";
    case JsonKind::kFalse:
      return "false";
    case JsonKind::kTrue:
      return "true";
    case JsonKind::kString:
      return "a text";
    case JsonKind::kArray:
      return "a list";
    case JsonKind::kObject:
      return "an object";
    case JsonKind::kNumber:
      break;
  }
  return "a number";
}

// The flags count as off for false, null, zero and anything empty; any other value, even the
// text "false", counts as on. Zero is told by the digits, so 1e-400 is on although no double
// tells it from zero.
bool truthy(JsonValue v) {
  switch (v.kind()) {
    case JsonKind::kNull:
    case JsonKind::kFalse:
      return false;
    case JsonKind::kTrue:
      return true;
    case JsonKind::kNumber:
      return !v.is_zero();
    default:
      return !v.is_empty();
  }
}

// A list of the record kept in first-place order by name: an entry put under a name that the list
// holds replaces that entry in its place, and a new name is appended.
template <typename Entry>
class NamedList {
 public:
  explicit NamedList(std::vector<Entry>& list)
      : list_(list), names_([this](std::size_t i) -> std::string_view { return list_[i].name; }) {
    for (std::size_t i = 0; i < list_.size(); ++i) names_.find_or_add(list_[i].name, i);
  }

  void put(Entry entry) {
    const auto held = names_.find_or_add(entry.name, list_.size());
    if (held)
      list_[*held] = std::move(entry);
    else
      list_.push_back(std::move(entry));
  }

 private:
  std::vector<Entry>& list_;
  NameIndex names_;
};

ImageEntry image_entry(const std::string& name, JsonValue file) {
  ImageEntry entry{name, {}, {}};
  // The name is the file's own text, shown in a line of ours.
  const std::string fault =
      std::string(SETTINGS_FILE) + ": the file name of image " + printable(name);
  if (file.kind() != JsonKind::kString) {
    entry.fault = fault + " must be a text, not " + kind_of(file) + ".";
    return entry;
  }
  // Neither a lone surrogate nor a NUL character can be part of a file name: the first has no
  // UTF-8 form, and the system would cut the name short at the second. Guessing a file for such a
  // name could flash one that nobody named.
  std::string text = file.text();
  std::optional<unsigned> unit = file.lone_surrogate();
  if (!unit && text.find('\0') != std::string::npos) unit = 0;
  if (unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", *unit);
    entry.fault = fault + " holds " + escape + ", which no file name can hold.";
    return entry;
  }
  entry.file = std::move(text);
  return entry;
}

void apply_setting(MigrationConfig& cfg, const JsonMember& member, NamedList<ExtraSetting>& extra) {
  const std::string& key = member.name;
  const JsonValue value = member.value;
  if (key == "name") {
    cfg.name = value.text();
  } else if (key == "version") {
    cfg.version = value.text();
  } else if (key == "baud_try") {
    std::size_t rates = 0;
    if (value.kind() == JsonKind::kArray) value.for_each_element([&](JsonValue) { ++rates; });
    if (rates > MAX_BAUD_RATES) {
      // Counted before any is kept: a list of millions would cost tens of bytes of memory for
      // each of the two bytes it takes in the file, for a run that could never try them all.
      cfg.baud_try_fault = std::string(SETTINGS_FILE) + ": baud_try lists " +
                           std::to_string(rates) + " baud rates; a run tries at most " +
                           std::to_string(MAX_BAUD_RATES) + ".";
    } else if (value.kind() == JsonKind::kArray) {
      cfg.baud_try.clear();
      value.for_each_element([&](JsonValue rate) { cfg.baud_try.push_back(rate.text()); });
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
    extra.put({key, value.compact_json()});
  }
}

// Merges the file's image map member by member; false when the member cannot be a map at all.
bool merge_images(MigrationConfig& cfg, JsonValue images) {
  const JsonKind kind = images.kind();
  if (images.is_empty() && (kind == JsonKind::kString || kind == JsonKind::kArray)) return true;
  if (kind != JsonKind::kObject) return false;
  NamedList<ImageEntry> list(cfg.images);
  for (const JsonMember& member : images.members())
    list.put(image_entry(member.name, member.value));
  return true;
}

}  // namespace

bool apply_settings(MigrationConfig& cfg, std::string_view bytes) {
  const std::optional<std::vector<JsonMember>> members = read_json_object(bytes);
  if (!members) return false;
  cfg.extra.reserve(cfg.extra.size() + members->size());
  NamedList<ExtraSetting> extra(cfg.extra);
  std::optional<JsonValue> images;
  for (const JsonMember& member : *members) {
    if (member.name == "images")
      images = member.value;
    else
      apply_setting(cfg, member, extra);
  }
  return !images || merge_images(cfg, *images);
}

MigrationConfig load_cfg() {
  MigrationConfig cfg;
  for (const std::string& dir : {app_dir(), bundled_dir()}) {
    const std::string path = join_path(dir, std::string(SETTINGS_FILE));
    if (!path_exists(path)) continue;
    try {
      const std::optional<std::string> bytes = read_settings_file(path);
      if (bytes && apply_settings(cfg, *bytes)) return cfg;
    } catch (const std::exception&) {
      // Memory that runs out on the way is a file that cannot be used, passed over like any other.
    }
  }
  return cfg;
}

}  // namespace flash_migration
