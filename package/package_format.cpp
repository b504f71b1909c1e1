#include "package_format.h"

#include <charconv>

namespace flash_migration {
namespace {

constexpr std::size_t kDigits = 20;

void put_number(std::string& out, std::uint64_t value) {
  std::string digits = std::to_string(value);
  out.append(kDigits - digits.size(), '0');
  out += digits;
  out += ' ';
}

// One field of exactly kDigits decimal digits and its space; false when anything else stands there
// or the value does not fit.
bool take_number(std::string_view& rest, std::uint64_t& value) {
  if (rest.size() < kDigits + 1 || rest[kDigits] != ' ') return false;
  std::string_view field = rest.substr(0, kDigits);
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return false;
  rest.remove_prefix(kDigits + 1);
  return true;
}

}  // namespace

std::string encode_trailer(const PackageTrailer& trailer) {
  std::string out;
  out.reserve(PACKAGE_TRAILER_SIZE);
  put_number(out, trailer.archive_offset);
  put_number(out, trailer.archive_length);
  put_number(out, trailer.entry_count);
  out += PACKAGE_MAGIC;
  return out;
}

std::optional<PackageTrailer> decode_trailer(std::string_view tail, std::uint64_t file_size) {
  if (tail.size() != PACKAGE_TRAILER_SIZE || file_size < PACKAGE_TRAILER_SIZE ||
      !tail.ends_with(PACKAGE_MAGIC)) {
    return std::nullopt;
  }
  PackageTrailer t;
  std::string_view rest = tail;
  if (!take_number(rest, t.archive_offset) || !take_number(rest, t.archive_length) ||
      !take_number(rest, t.entry_count)) {
    throw PackageError("damaged package: its trailer is malformed");
  }
  const std::uint64_t trailer_start = file_size - PACKAGE_TRAILER_SIZE;
  // Compared without adding, so that no pair of numbers can wrap around.
  if (t.archive_offset > trailer_start || t.archive_length > trailer_start - t.archive_offset) {
    throw PackageError("damaged package: its trailer points past the end of the file");
  }
  // The archive must end where the trailer begins: anything else means the file was cut or
  // spliced after it was made.
  if (t.archive_length != trailer_start - t.archive_offset) {
    throw PackageError("damaged package: its archive does not end where the trailer begins");
  }
  return t;
}

std::vector<std::string> entry_components(std::string_view name) {
  if (name.empty()) throw PackageError("refused package entry with an empty name");
  if (name.front() == '/') {
    refuse_entry(name, "absolute path");
  }
  const std::string_view whole = name;
  std::vector<std::string> parts;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      refuse_entry(whole, "it climbs out of the unpack directory");
    }
    parts.emplace_back(part);
  }
  return parts;
}

std::string quote_entry_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  }
  out += '"';
  return out;
}

void refuse_entry(std::string_view name, const std::string& why, RefusalCause cause) {
  throw PackageError("refused package entry " + quote_entry_name(name) + ": " + why, cause);
}

}  // namespace flash_migration
