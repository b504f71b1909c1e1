#include "settings_json.h"

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "text.h"

namespace flash_migration {
namespace {

using nlohmann::ordered_json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// nlohmann turns an integer that does not fit 64 bits into a double and refuses one past the
// double range outright, so such literals are swapped for "0.0" before parsing and their digits
// kept here, by their position among the document's numbers. Only literals that are already valid
// JSON integers are swapped, so no invalid document becomes valid.
struct LongNumbers {
  std::string text;                           // the document with the swaps made
  std::map<std::size_t, std::string> digits;  // number ordinal -> original literal
};

LongNumbers swap_long_whole_numbers(std::string_view in) {
  LongNumbers out;
  out.text.reserve(in.size());
  std::size_t ordinal = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (in_string) {
      out.text += c;
      if (c == '\\' && i + 1 < in.size()) {
        out.text += in[i + 1];
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.text += c;
      ++i;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out.text += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < in.size() && (is_digit(in[end]) || in[end] == '-' || in[end] == '+' ||
                               in[end] == '.' || in[end] == 'e' || in[end] == 'E'))
      ++end;
    const std::string_view token = in.substr(i, end - i);
    const std::string_view digits = token.substr(token[0] == '-' ? 1 : 0);
    bool whole = !digits.empty() && digits[0] != '0';
    for (char d : digits) whole = whole && is_digit(d);
    if (whole && digits.size() >= 19) {
      out.digits[ordinal] = std::string(token);
      out.text += "0.0";
    } else {
      out.text += token;
    }
    ++ordinal;
    i = end;
  }
  return out;
}

// Builds the value like nlohmann's own DOM builder, with a depth limit and the exact digits of
// long whole numbers recorded by pointer. A member named twice keeps its first place and takes
// its later value, as ordered_json's operator[] does.
class Builder : public nlohmann::json_sax<ordered_json> {
 public:
  Builder(SettingsDocument* doc, std::map<std::size_t, std::string> long_digits)
      : doc_(doc), long_digits_(std::move(long_digits)) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return number(v); }
  bool number_unsigned(number_unsigned_t v) override { return number(v); }
  bool number_float(number_float_t v, const string_t&) override {
    auto it = long_digits_.find(ordinal_);
    if (it == long_digits_.end()) return number(v);
    ++ordinal_;
    const std::string pointer = next_pointer();
    if (!put(std::strtod(it->second.c_str(), nullptr))) return false;
    doc_->long_whole_numbers[pointer] = it->second;
    return true;
  }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(ordered_json::object()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(ordered_json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Open {
    ordered_json* value;
    std::string pointer;
  };

  template <typename T>
  bool number(T v) {
    ++ordinal_;
    return put(v);
  }

  std::string next_pointer() const {
    if (stack_.empty()) return "";
    const Open& top = stack_.back();
    return top.value->is_object() ? child_pointer(top.pointer, key_)
                                  : child_pointer(top.pointer, top.value->size());
  }

  // Places a value where the parser is; returns the placed value.
  ordered_json* place(ordered_json v) {
    if (stack_.empty()) {
      doc_->value = std::move(v);
      return &doc_->value;
    }
    ordered_json& top = *stack_.back().value;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // A repeated member replaces the earlier value, and with it any digits recorded below it.
    forget_below(child_pointer(stack_.back().pointer, key_));
    ordered_json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }

  void forget_below(const std::string& pointer) {
    auto& m = doc_->long_whole_numbers;
    m.erase(pointer);
    m.erase(m.lower_bound(pointer + "/"), m.lower_bound(pointer + "0"));  // '0' follows '/'
  }

  bool put(ordered_json v) {
    place(std::move(v));
    return true;
  }

  bool open(ordered_json empty) {
    if (stack_.size() >= MAX_SETTINGS_DEPTH) return false;
    std::string pointer = next_pointer();
    ordered_json* placed = place(std::move(empty));
    stack_.push_back({placed, std::move(pointer)});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  SettingsDocument* doc_;
  std::map<std::size_t, std::string> long_digits_;
  std::size_t ordinal_ = 0;
  std::vector<Open> stack_;
  std::string key_;
};

std::string escape_pointer_token(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string child_pointer(const std::string& parent, const std::string& key) {
  return parent + "/" + escape_pointer_token(key);
}

std::string child_pointer(const std::string& parent, std::size_t index) {
  return parent + "/" + std::to_string(index);
}

std::optional<SettingsDocument> parse_settings_json(std::string_view bytes) {
  // nlohmann skips a byte-order mark without a word; the settings file must not have one.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (!is_valid_utf8(bytes)) return std::nullopt;
  LongNumbers swapped = swap_long_whole_numbers(bytes);
  SettingsDocument doc;
  Builder builder(&doc, std::move(swapped.digits));
  const bool ok =
      ordered_json::sax_parse(swapped.text, &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
  return doc;
}

std::string settings_value_text(const SettingsDocument& doc, const ordered_json& value,
                                const std::string& pointer) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    auto it = doc.long_whole_numbers.find(pointer);
    if (it != doc.long_whole_numbers.end()) return it->second;
  }
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace flash_migration
