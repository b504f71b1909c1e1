// The settings file's strict JSON reading: UTF-8 only, no byte-order mark, one document with
// nothing after it but white space, member order kept, and whole numbers kept exact at any size.
//
// Thread-safety: plain functions over values.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_JSON_H_
#define FLASH_MIGRATION_CORE_SETTINGS_JSON_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace flash_migration {

// Documents nested deeper than this are refused, so that nothing that walks a value recursively
// (rendering it as text, copying it) can run out of stack.
inline constexpr std::size_t MAX_SETTINGS_DEPTH = 64;

struct SettingsDocument {
  nlohmann::ordered_json value;
  // The digits of every whole number that does not fit 64 bits, by JSON pointer ("/baud_try/2").
  // The value itself holds only the nearest floating-point number for those.
  std::map<std::string, std::string> long_whole_numbers;
};

// The document, or nullopt when the bytes are not one strict JSON document within the depth limit.
std::optional<SettingsDocument> parse_settings_json(std::string_view bytes);

// A value as the settings use it as text: a string as it stands, a whole number as its exact
// decimal digits, anything else as compact JSON. `pointer` names the value inside `doc`.
std::string settings_value_text(const SettingsDocument& doc, const nlohmann::ordered_json& value,
                                const std::string& pointer);

// JSON pointer of a member or element below `parent`.
std::string child_pointer(const std::string& parent, const std::string& key);
std::string child_pointer(const std::string& parent, std::size_t index);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_JSON_H_
