// Not nlohmann's parse(): it refuses valid JSON (1e400, a lone \udc00) and builds a whole tree.
#include "settings_json.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings_name_index.h"
#include "text.h"

namespace flash_migration {
namespace {

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Decoded strings carry a lone surrogate as its three-byte generalised UTF-8 form (ED A0..BF xx),
// which well-formed UTF-8 never holds: so a decoded name stays exact, and two names that differ
// only in a lone surrogate stay two names.
bool surrogate_at(std::string_view s, std::size_t i) {
  return s[i] == '\xED' && i + 2 < s.size() && byte(s[i + 1]) >= 0xA0;
}

char16_t surrogate_unit(std::string_view s, std::size_t i) {
  return static_cast<char16_t>(0xD000 | ((byte(s[i + 1]) & 0x3F) << 6) | (byte(s[i + 2]) & 0x3F));
}

void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A decoded string as text: each lone surrogate becomes U+FFFD.
std::string shown(std::string decoded) {
  if (decoded.find('\xED') == std::string::npos) return decoded;
  std::string out;
  out.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (surrogate_at(decoded, i)) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out.push_back(decoded[i]);
    }
  }
  return out;
}

void append_unicode_escape(std::string* out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(unit >> shift) & 0xF]);
}

// The two-character escapes: each letter after the backslash, then the character it stands for.
constexpr std::string_view kShortEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";

// The letter of the two-character escape that a string is written with, or 0. A slash is not
// escaped.
char short_escape_letter(char c) {
  for (std::size_t i = 1; i < kShortEscapes.size(); i += 2)
    if (kShortEscapes[i] == c && c != '/') return kShortEscapes[i - 1];
  return 0;
}

// A decoded string as a JSON string, escaped as nlohmann's dump escapes (only what must be, the
// short forms where there are some, lower-case hex), with each lone surrogate as its escape.
void append_escaped(std::string* out, std::string_view decoded) {
  out->push_back('"');
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    if (const char letter = short_escape_letter(c)) {
      out->push_back('\\');
      out->push_back(letter);
    } else if (byte(c) < 0x20) {
      append_unicode_escape(out, byte(c));
    } else if (surrogate_at(decoded, i)) {
      append_unicode_escape(out, surrogate_unit(decoded, i));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

// Whether every digit before the exponent is 0.
bool mantissa_is_zero(std::string_view literal) {
  for (char c : literal) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

void append_number(std::string* out, std::string_view literal, bool whole) {
  if (whole) {
    // A whole number's decimal text: the digits as written, at any size, except that zero has no
    // sign.
    out->append(literal == "-0" ? "0" : literal);
    return;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  // A double holds the number unless it overflows, or underflows to zero or to a subnormal; what
  // it cannot hold is shown as written rather than as a number it is not.
  const bool held = ec == std::errc() && end == literal.data() + literal.size() &&
                    std::isfinite(d) &&
                    (d == 0 ? mantissa_is_zero(literal) : std::fpclassify(d) == FP_NORMAL);
  if (held)
    out->append(nlohmann::json(d).dump());
  else
    out->append(literal);
}

// One object rendered as compact JSON, member by member as they come. A name given again makes
// the object be rewritten once at its end, so an object without one is never copied.
class CompactObject {
 public:
  explicit CompactObject(std::string* out) : out_(out) {
    out_->push_back('{');
    body_ = out_->size();
  }

  // Writes a member's name and colon; its value follows.
  void begin_member(std::string_view decoded_name) {
    if (out_->size() != body_) out_->push_back(',');
    name_begin_ = out_->size();
    append_escaped(out_, decoded_name);
    name_end_ = out_->size();
    out_->push_back(':');
  }

  void end_member() {
    const Slot slot{name_begin_, name_end_, name_end_ + 1, out_->size()};
    // The escaped name identifies the member exactly: the escaping is one to one.
    const auto earlier = names_.find_or_add(name_at(slot), slots_.size());
    if (!earlier) {
      slots_.push_back(slot);
      return;
    }
    slots_[*earlier].value_begin = slot.value_begin;
    slots_[*earlier].value_end = slot.value_end;
    repeated_ = true;
  }

  void finish() {
    if (repeated_) {
      std::string body;
      body.reserve(out_->size() - body_);
      for (const Slot& s : slots_) {
        if (!body.empty()) body.push_back(',');
        body.append(*out_, s.name_begin, s.name_end - s.name_begin);
        body.push_back(':');
        body.append(*out_, s.value_begin, s.value_end - s.value_begin);
      }
      out_->resize(body_);
      out_->append(body);
    }
    out_->push_back('}');
  }

 private:
  struct Slot {
    std::size_t name_begin, name_end, value_begin, value_end;  // in *out_
  };

  std::string_view name_at(const Slot& s) const {
    return std::string_view(*out_).substr(s.name_begin, s.name_end - s.name_begin);
  }

  std::string* out_;
  std::size_t body_ = 0;
  std::size_t name_begin_ = 0;
  std::size_t name_end_ = 0;
  std::vector<Slot> slots_;
  NameIndex names_;
  bool repeated_ = false;
};

// The members of one object in the place where each name first appears, with its last value.
class MemberList {
 public:
  // Where the next member's name is decoded.
  std::string* next_name() {
    pending_.clear();
    return &pending_;
  }

  void add(std::string_view value) {
    const auto earlier = names_.find_or_add(pending_, members_.size());
    if (earlier)
      members_[*earlier].value = JsonValue(value);
    else
      members_.push_back({std::move(pending_), JsonValue(value)});
  }

  std::vector<JsonMember> take() {
    for (JsonMember& m : members_) m.name = shown(std::move(m.name));
    return std::move(members_);
  }

 private:
  std::vector<JsonMember> members_;  // names decoded exactly until take()
  std::string pending_;
  NameIndex names_;
};

// Reads JSON text from left to right. Every function checks the grammar at the cursor and moves
// past what it read; with an output it also renders what it read as compact JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  // The next byte, or NUL at the end (NUL starts no JSON token).
  char peek() const { return p_ != end_ ? *p_ : '\0'; }

  void skip_white_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // One value, with `depth` levels open around it.
  bool value(std::size_t depth, std::string* out) {
    switch (peek()) {
      case '{':
        return object(depth, out, nullptr);
      case '[':
        return array(depth, out, nullptr);
      case '"':
        if (out == nullptr) return string(nullptr);
        scratch_.clear();
        if (!string(&scratch_)) return false;
        append_escaped(out, scratch_);
        return true;
      case 't':
        return literal("true", out);
      case 'f':
        return literal("false", out);
      case 'n':
        return literal("null", out);
      default:
        return number(out);
    }
  }

  // The object at the cursor; with `members`, gathers its members instead of rendering it.
  bool object(std::size_t depth, std::string* out, MemberList* members) {
    ++p_;
    if (depth >= MAX_SETTINGS_DEPTH) return false;
    std::optional<CompactObject> compact;
    if (out != nullptr) compact.emplace(out);
    skip_white_space();
    if (!eat('}')) {
      for (;;) {
        if (peek() != '"') return false;
        std::string* name = nullptr;
        if (compact) {
          scratch_.clear();
          name = &scratch_;
        } else if (members != nullptr) {
          name = members->next_name();
        }
        if (!string(name)) return false;
        skip_white_space();
        if (!eat(':')) return false;
        skip_white_space();
        if (compact) compact->begin_member(scratch_);
        const char* begin = p_;
        if (!value(depth + 1, out)) return false;
        if (compact) compact->end_member();
        if (members != nullptr) members->add(std::string_view(begin, p_ - begin));
        skip_white_space();
        if (eat(',')) {
          skip_white_space();
          continue;
        }
        if (eat('}')) break;
        return false;
      }
    }
    if (compact) compact->finish();
    return true;
  }

  // The array at the cursor; with `visit`, hands it each element.
  bool array(std::size_t depth, std::string* out, const std::function<void(JsonValue)>* visit) {
    ++p_;
    if (depth >= MAX_SETTINGS_DEPTH) return false;
    if (out != nullptr) out->push_back('[');
    skip_white_space();
    if (!eat(']')) {
      for (;;) {
        const char* begin = p_;
        if (!value(depth + 1, out)) return false;
        if (visit != nullptr) (*visit)(JsonValue(std::string_view(begin, p_ - begin)));
        skip_white_space();
        if (eat(',')) {
          if (out != nullptr) out->push_back(',');
          skip_white_space();
          continue;
        }
        if (eat(']')) break;
        return false;
      }
    }
    if (out != nullptr) out->push_back(']');
    return true;
  }

  // The string at the cursor; with `decoded`, appends its characters.
  bool string(std::string* decoded) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && byte(*p_) >= 0x20 && byte(*p_) < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (decoded != nullptr) decoded->append(run, p_);
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ == '\\') {
        if (!escape(decoded)) return false;
        continue;
      }
      if (byte(*p_) < 0x20) return false;  // a control character must be escaped
      const std::size_t n = utf8_sequence_length(std::string_view(p_, end_ - p_), 0);
      if (n == 0) return false;
      if (decoded != nullptr) decoded->append(p_, n);
      p_ += n;
    }
  }

 private:
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool literal(std::string_view word, std::string* out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    if (out != nullptr) out->append(word);
    return true;
  }

  // One or more digits.
  bool digits() {
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return true;
  }

  bool number(std::string* out) {
    const char* begin = p_;
    eat('-');
    if (!eat('0') && !digits()) return false;
    bool whole = true;
    if (eat('.')) {
      whole = false;
      if (!digits()) return false;
    }
    if (eat('e') || eat('E')) {
      whole = false;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    if (out != nullptr) append_number(out, std::string_view(begin, p_ - begin), whole);
    return true;
  }

  bool hex4(char32_t* unit) {
    unsigned v = 0;
    if (end_ - p_ < 4 || std::from_chars(p_, p_ + 4, v, 16).ptr != p_ + 4) return false;
    *unit = v;
    p_ += 4;
    return true;
  }

  bool escape(std::string* decoded) {
    ++p_;
    if (p_ == end_) return false;
    const char letter = *p_++;
    if (letter == 'u') return unicode_escape(decoded);
    std::size_t i = 0;
    while (i < kShortEscapes.size() && kShortEscapes[i] != letter) i += 2;
    if (i == kShortEscapes.size()) return false;
    if (decoded != nullptr) decoded->push_back(kShortEscapes[i + 1]);
    return true;
  }

  // The four hex digits of a u escape, and the low half that follows a high half of a pair.
  bool unicode_escape(std::string* decoded) {
    char32_t unit;
    if (!hex4(&unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
      const char* next = p_;
      p_ += 2;
      char32_t low;
      if (hex4(&low) && low >= 0xDC00 && low <= 0xDFFF)
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      else
        p_ = next;  // not a pair: the next escape is read on its own
    }
    if (decoded != nullptr) append_utf8(decoded, unit);
    return true;
  }

  const char* p_;
  const char* end_;
  std::string scratch_;  // a string or name being decoded for rendering
};

}  // namespace

JsonKind JsonValue::kind() const {
  switch (json_.front()) {
    case 'n':
      return JsonKind::kNull;
    case 'f':
      return JsonKind::kFalse;
    case 't':
      return JsonKind::kTrue;
    case '"':
      return JsonKind::kString;
    case '[':
      return JsonKind::kArray;
    case '{':
      return JsonKind::kObject;
    default:
      return JsonKind::kNumber;
  }
}

bool JsonValue::is_empty() const {
  switch (kind()) {
    case JsonKind::kString:
      return json_.size() == 2;
    case JsonKind::kArray:
    case JsonKind::kObject:
      return json_.find_first_not_of(" \t\n\r", 1) == json_.size() - 1;
    default:
      return false;
  }
}

bool JsonValue::is_zero() const { return kind() == JsonKind::kNumber && mantissa_is_zero(json_); }

std::string JsonValue::text() const {
  if (kind() != JsonKind::kString) return compact_json();
  std::string decoded;
  Scanner(json_).string(&decoded);
  return shown(std::move(decoded));
}

std::string JsonValue::compact_json() const {
  std::string out;
  out.reserve(json_.size());
  Scanner(json_).value(0, &out);
  return out;
}

std::optional<char16_t> JsonValue::lone_surrogate() const {
  if (kind() != JsonKind::kString) return std::nullopt;
  std::string decoded;
  Scanner(json_).string(&decoded);
  for (std::size_t i = 0; i < decoded.size(); ++i)
    if (surrogate_at(decoded, i)) return surrogate_unit(decoded, i);
  return std::nullopt;
}

void JsonValue::for_each_element(const std::function<void(JsonValue)>& visit) const {
  if (kind() == JsonKind::kArray) Scanner(json_).array(0, nullptr, &visit);
}

std::vector<JsonMember> JsonValue::members() const {
  if (kind() != JsonKind::kObject) return {};
  MemberList members;
  Scanner(json_).object(0, nullptr, &members);
  return members.take();
}

std::optional<std::vector<JsonMember>> read_json_object(std::string_view bytes) {
  // Editors on Windows write one (PowerShell's Out-File -Encoding utf8, older Notepad), and
  // RFC 8259 lets a parser pass over it: before anything else, and only once.
  if (bytes.starts_with(UTF8_BYTE_ORDER_MARK)) bytes.remove_prefix(UTF8_BYTE_ORDER_MARK.size());
  Scanner scanner(bytes);
  scanner.skip_white_space();
  if (scanner.peek() != '{') return std::nullopt;
  MemberList members;
  if (!scanner.object(0, nullptr, &members)) return std::nullopt;
  scanner.skip_white_space();
  if (!scanner.at_end()) return std::nullopt;
  return members.take();
}

}  // namespace flash_migration
