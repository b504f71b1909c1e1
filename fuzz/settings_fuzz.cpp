// Fuzzes the settings reader: any bytes as the settings file. Whatever they are, the record must
// stay well formed. When they are a JSON object by nlohmann's reader, which accepts only valid
// JSON (but not all of it: no lone surrogate escape, no number past the double range), they must
// load, and every setting must hold what nlohmann reads there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash_migration.h"
#include "settings.h"
#include "settings_json.h"
#include "text.h"

namespace {

using flash_migration::IMAGE_ORDER;
using flash_migration::MigrationConfig;
using nlohmann::ordered_json;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "settings_fuzz: %s\n", what.c_str());
  std::abort();
}

void check_text(const std::string& text, const std::string& what) {
  check(flash_migration::is_valid_utf8(text), what + " is not valid UTF-8");
}

bool is_known(const std::string& name) {
  for (const char* known :
       {"name", "version", "baud_try", "erase_first", "verify_after_flash", "images"})
    if (name == known) return true;
  return false;
}

// The deepest nesting of brackets outside strings.
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Holds for any input.
void check_record(const MigrationConfig& cfg) {
  check(cfg.images.size() >= IMAGE_ORDER.size(), "a default image went missing");
  for (std::size_t i = 0; i < IMAGE_ORDER.size(); ++i)
    check(cfg.images[i].name == IMAGE_ORDER[i].name, "the default images moved");
  std::set<std::string> images;
  for (const auto& image : cfg.images) {
    check(images.insert(image.name).second, "image named twice: " + image.name);
    check_text(image.name, "an image name");
    check_text(image.file, "a file name");
    check(image.file.find('\0') == std::string::npos, "a file name holds a NUL");
    if (image.fault) {
      check_text(*image.fault, "an image fault");
      // The programs show it as one line of theirs, whatever the file named the image.
      check(flash_migration::printable(*image.fault) == *image.fault,
            "an image fault holds what would act on the display");
      check(image.file.empty(), "an image with a fault has a file name");
    }
  }
  check_text(cfg.name, "name");
  check_text(cfg.version, "version");
  for (const auto& rate : cfg.baud_try) check_text(rate, "a baud rate");
  if (cfg.baud_try_fault) check_text(*cfg.baud_try_fault, "the baud_try fault");
  std::set<std::string> extra;
  for (const auto& e : cfg.extra) {
    check(!is_known(e.name), "a setting kept as a further member: " + e.name);
    check(extra.insert(e.name).second, "further member named twice: " + e.name);
    check_text(e.name, "a further member's name");
    check_text(e.json, "a further member's JSON");
    const std::string wrapped = "{\"v\":" + e.json + "}";
    const auto back = flash_migration::read_json_object(wrapped);
    check(back && back->size() == 1 && back->front().value.compact_json() == e.json,
          "compact JSON that does not read back to itself: " + e.json);
  }
}

// Whether our JSON for a value reads, to nlohmann, as what nlohmann read from the file.
bool same_json(const std::string& ours, const ordered_json& theirs) {
  return ordered_json::parse(ours) == theirs;
}

// The same for a value as a setting shows it: a string as its characters, anything else as JSON.
bool same_value(const std::string& ours, const ordered_json& theirs) {
  if (theirs.is_string()) return ours == theirs.get<std::string>();
  return same_json(ours, theirs);
}

bool truthy_by_nlohmann(const ordered_json& v, bool ours) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  // A number that nlohmann reads as zero may be 1e-400, which is on: only the digits tell.
  if (v.is_number()) return v == 0 ? ours : true;
  // nlohmann calls no string empty: only its characters tell.
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

// Holds for a valid JSON object within the depth limit.
void check_against_nlohmann(std::string_view bytes, const MigrationConfig& cfg, bool loaded) {
  check(flash_migration::read_json_object(bytes).has_value(), "a valid JSON object was refused");
  const ordered_json doc = ordered_json::parse(bytes);
  const MigrationConfig defaults;
  const auto images = doc.find("images");
  bool images_refused = false;
  if (images != doc.end()) {
    const bool empty_text = images->is_string() && images->get<std::string>().empty();
    const bool empty_list = images->is_array() && images->empty();
    images_refused = !images->is_object() && !empty_text && !empty_list;
  }
  check(loaded == !images_refused, "loaded does not follow the images member");

  for (const auto& [key, value] : doc.items()) {
    if (key == "name") {
      check(same_value(cfg.name, value), "name differs");
    } else if (key == "version") {
      check(same_value(cfg.version, value), "version differs");
    } else if (key == "baud_try") {
      if (!value.is_array()) {
        check(cfg.baud_try_fault.has_value(), "baud_try not a list, yet no fault");
        continue;
      }
      check(!cfg.baud_try_fault && cfg.baud_try.size() == value.size(), "baud_try differs");
      for (std::size_t i = 0; i < value.size(); ++i)
        check(same_value(cfg.baud_try[i], value[i]), "a baud rate differs");
    } else if (key == "erase_first") {
      check(cfg.erase_first == truthy_by_nlohmann(value, cfg.erase_first), "erase_first differs");
    } else if (key == "verify_after_flash") {
      check(cfg.verify_after_flash == truthy_by_nlohmann(value, cfg.verify_after_flash),
            "verify_after_flash differs");
    }
  }

  std::size_t next_extra = 0;
  for (const auto& [key, value] : doc.items()) {
    if (is_known(key)) continue;
    check(next_extra < cfg.extra.size(), "a further member went missing: " + key);
    const auto& e = cfg.extra[next_extra++];
    check(e.name == key, "further members out of order at " + key);
    check(same_json(e.json, value), "further member differs: " + key);
  }
  check(next_extra == cfg.extra.size(), "a further member that the file does not have");

  if (images == doc.end() || !images->is_object() || !loaded) {
    check(cfg.images.size() == defaults.images.size(), "images changed by a file without a map");
    return;
  }
  std::vector<std::string> names;
  for (const auto& image : defaults.images) names.push_back(image.name);
  for (const auto& [name, file] : images->items())
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  check(cfg.images.size() == names.size(), "images differ in number");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& image = cfg.images[i];
    check(image.name == names[i], "images out of order at " + names[i]);
    const auto given = images->find(image.name);
    if (given == images->end()) {
      check(image.file == defaults.images[i].file && !image.fault, "an image changed unasked");
    } else if (given->is_string() && given->get<std::string>().find('\0') == std::string::npos) {
      check(image.file == given->get<std::string>() && !image.fault, "a file name differs");
    } else {
      check(image.fault.has_value(), "no fault for a file name that names no file");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MigrationConfig cfg;
  const bool loaded = flash_migration::apply_settings(cfg, bytes);
  check_record(cfg);
  if (!flash_migration::read_json_object(bytes)) {
    const MigrationConfig defaults;
    check(!loaded && cfg.name == defaults.name && cfg.version == defaults.version &&
              cfg.baud_try == defaults.baud_try && cfg.extra.empty() &&
              cfg.images.size() == defaults.images.size() &&
              cfg.erase_first == defaults.erase_first &&
              cfg.verify_after_flash == defaults.verify_after_flash && !cfg.baud_try_fault,
          "a file that was passed over changed the record");
  }
  // nlohmann takes a NUL for the end of its input, which makes the file invalid here, so such
  // inputs are no evidence either way. A byte-order mark at the start both pass over.
  const bool comparable = bytes.find('\0') == std::string_view::npos &&
                          depth_of(bytes) <= flash_migration::MAX_SETTINGS_DEPTH &&
                          ordered_json::accept(bytes) && ordered_json::parse(bytes).is_object();
  if (comparable) check_against_nlohmann(bytes, cfg, loaded);
  return 0;
}
