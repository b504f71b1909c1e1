// The settings file's JSON reader: the JSON grammar exactly (RFC 8259), strict UTF-8, a byte-order
// mark passed over at the start (and nowhere else), one document with nothing after it but space,
// tab, line feed and carriage return, and at most MAX_SETTINGS_DEPTH levels of nesting. Every text
// that is valid JSON in that sense is read, whatever its numbers and escapes: a number no double
// can hold and a lone surrogate escape such as \udc00 are valid JSON.
//
// Reading takes time linear in the size of the text, but for the lookup of each member's name
// (settings_name_index.h), and builds no tree: read_json_object() checks the whole text once and
// indexes the top-level members by name, and a JsonValue is only a view of a value's span of that
// text, rendered when it is asked for.
//
// Thread-safety: plain functions over values. A JsonValue views bytes that the caller keeps alive.
#ifndef FLASH_MIGRATION_CORE_SETTINGS_JSON_H_
#define FLASH_MIGRATION_CORE_SETTINGS_JSON_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flash_migration {

// The top-level object is one level. Deeper texts are refused, so that nothing that walks a value
// recursively can run out of stack.
inline constexpr std::size_t MAX_SETTINGS_DEPTH = 64;

// U+FEFF in UTF-8, which read_json_object() passes over at the start of a text.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class JsonKind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

struct JsonMember;

// One value of a text that read_json_object() accepted, as its span of that text.
class JsonValue {
 public:
  explicit JsonValue(std::string_view json) : json_(json) {}

  JsonKind kind() const;
  // The value's JSON text as the file has it.
  std::string_view json() const { return json_; }
  // Whether it is "", [] or {}.
  bool is_empty() const;
  // For a number: whether every digit before its exponent is 0 (0, -0.0, 0e5; not 1e-400).
  bool is_zero() const;

  // The value as a setting shows it: a string's characters, with U+FFFD for a lone surrogate;
  // anything else as compact_json().
  std::string text() const;
  // The value as JSON without white space. Strings are escaped as nlohmann's dump escapes them
  // and a lone surrogate stays an escape; a whole number keeps its digits as written (but -0 is
  // 0); another number is shown as the double it names (1.5e6 as 1500000.0), or as written when
  // no double holds it (1e400, 1e-400); a member named twice in an object counts once, in its
  // first place, with its last value.
  std::string compact_json() const;
  // For a string: its first lone surrogate escape, if it has one.
  std::optional<char16_t> lone_surrogate() const;

  // For an array: calls `visit` with each element in order.
  void for_each_element(const std::function<void(JsonValue)>& visit) const;
  // For an object: its members, a name given twice once, in its first place, with its last value.
  std::vector<JsonMember> members() const;

 private:
  std::string_view json_;
};

struct JsonMember {
  std::string name;  // as text() shows a string
  JsonValue value;
};

// The members of the top-level object of `bytes`, as JsonValue::members() gives them; nullopt
// when `bytes` is not one JSON document as described above, or its top level is not an object.
std::optional<std::vector<JsonMember>> read_json_object(std::string_view bytes);

}  // namespace flash_migration

#endif  // FLASH_MIGRATION_CORE_SETTINGS_JSON_H_
