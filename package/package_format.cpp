/*
 * Turns a package's trailer and facts into text and back, and checks entry names and versions for
 * the code that unpacks and starts a package. The trailer is fixed-width: the encoder appends its
 * fields in one order, and the decoder takes them off the front of a shrinking view in the same
 * order, each helper moving the view on only when its field was good. The facts are newline-ended
 * lines of a key and its value. Malformed input ends in a PackageError, while a missing magic just
 * means there is no package. Nothing is kept between calls.
 */
#include "package_format.h"

#include <charconv>

#include "digest.h"
#include "text.h"

namespace flash_migration {
namespace {

// The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the zero padding in
// put_number can't go below zero.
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
  // Twenty digits can still exceed 64 bits: 18446744073709551616 comes back as out of range and is
  // refused rather than wrapped.
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return false;
  rest.remove_prefix(kDigits + 1);
  return true;
}

// Indexed by PayloadCodec's value, so the order must follow the enum. Each name is four
// characters, "tar " padded with a space, because take_codec compares exactly four and expects the
// separator at index 4.
constexpr std::string_view kCodecNames[] = {"tar ", "zstd"};

bool take_codec(std::string_view& rest, PayloadCodec& codec) {
  if (rest.size() < 5 || rest[4] != ' ') return false;
  for (PayloadCodec c : {PayloadCodec::kTar, PayloadCodec::kZstd}) {
    if (rest.substr(0, 4) == kCodecNames[static_cast<int>(c)]) {
      codec = c;
      rest.remove_prefix(5);
      return true;
    }
  }
  return false;
}

// Gives -1 for anything but a lowercase hexadecimal digit; capitals are refused too, so a digest
// has just one accepted spelling.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each pair of digits makes one byte, high half first: "a3" gives 10 * 16 + 3 = 163. On failure
// `digest` may be partly overwritten, so callers must drop it.
bool take_digest(std::string_view& rest, std::array<std::uint8_t, 32>& digest) {
  if (rest.size() < 2 * digest.size() + 1 || rest[2 * digest.size()] != ' ') return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(rest[2 * i]);
    const int low = hex_value(rest[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  rest.remove_prefix(2 * digest.size() + 1);
  return true;
}

bool is_version(std::string_view v) {
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  // Starting as if after a dot lets one test catch doubled dots: "2..35" fails at its second dot,
  // "2.35" passes.
  char last = '.';
  for (char c : v) {
    if (c == '.' ? last == '.' : (c < '0' || c > '9')) return false;
    last = c;
  }
  return true;
}

[[noreturn]] void bad_facts(std::string_view line) {
  throw PackageError("damaged package: its facts hold the line " + quoted(line));
}

}  // namespace

// The order here must match decode_trailer's.
std::string encode_trailer(const PackageTrailer& trailer) {
  std::string out;
  out.reserve(PACKAGE_TRAILER_SIZE);
  put_number(out, trailer.archive_offset);
  put_number(out, trailer.archive_length);
  put_number(out, trailer.entry_count);
  put_number(out, trailer.facts_length);
  put_number(out, trailer.unpacked_size);
  put_number(out, trailer.tar_length);
  put_number(out, trailer.frame_length);
  out += kCodecNames[static_cast<int>(trailer.codec)];
  out += ' ';
  out += digest_hex(trailer.digest);
  out += ' ';
  out += PACKAGE_MAGIC;
  return out;
}

// The magic is tested first because its absence is an ordinary answer, nullopt; past that point
// every fault throws. The size test also keeps the subtraction for `trailer_start` from wrapping.
std::optional<PackageTrailer> decode_trailer(std::string_view tail, std::uint64_t file_size) {
  if (tail.size() != PACKAGE_TRAILER_SIZE || file_size < PACKAGE_TRAILER_SIZE ||
      !tail.ends_with(PACKAGE_MAGIC)) {
    return std::nullopt;
  }
  PackageTrailer t;
  std::string_view rest = tail;
  if (!take_number(rest, t.archive_offset) || !take_number(rest, t.archive_length) ||
      !take_number(rest, t.entry_count) || !take_number(rest, t.facts_length) ||
      !take_number(rest, t.unpacked_size) || !take_number(rest, t.tar_length) ||
      !take_number(rest, t.frame_length) || !take_codec(rest, t.codec) ||
      !take_digest(rest, t.digest)) {
    throw PackageError("damaged package: its trailer is malformed");
  }
  // With trailer_start 1000, an offset of 600 and a payload of 300, the facts must be exactly 100
  // bytes: 101 points past the end, 99 leaves a gap, and both are refused.
  const std::uint64_t trailer_start = file_size - PACKAGE_TRAILER_SIZE;
  // Compared without adding, so that no pair of numbers can wrap around.
  if (t.archive_offset > trailer_start || t.archive_length > trailer_start - t.archive_offset ||
      t.facts_length > trailer_start - t.archive_offset - t.archive_length) {
    throw PackageError("damaged package: its trailer points past the end of the file");
  }
  // The facts must end where the trailer begins: anything else means the file was cut or spliced
  // after it was made.
  if (t.facts_length != trailer_start - t.archive_offset - t.archive_length) {
    throw PackageError("damaged package: its archive does not end where the trailer begins");
  }
  return t;
}

// Empty versions get no line, and a library without a package name gets no trailing space. Names
// are written unchecked, so one holding a space would not read back as it was.
std::string encode_facts(const PackageFacts& facts) {
  std::string out;
  if (!facts.glibc.empty()) out += "glibc " + facts.glibc + "\n";
  if (!facts.glibcxx.empty()) out += "glibcxx " + facts.glibcxx + "\n";
  for (const HostLibrary& library : facts.libraries) {
    out += "library " + library.name;
    if (!library.package.empty()) out += " " + library.package;
    out += "\n";
  }
  for (const std::string& name : facts.carried) out += "carried " + name + "\n";
  return out;
}

PackageFacts decode_facts(std::string_view text) {
  PackageFacts facts;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Every line needs its newline, the last one included, so text cut off in mid-line is refused.
    // Empty text gives empty facts.
    if (end == std::string_view::npos) bad_facts(text);
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // A line without a space becomes a key with an empty value, which each known key refuses
    // below. A repeated version line replaces the earlier one, while libraries and carried names
    // add up.
    const std::size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "glibc" || key == "glibcxx") {
      if (!is_version(value)) bad_facts(line);
      (key == "glibc" ? facts.glibc : facts.glibcxx) = value;
    } else if (key == "library") {
      const std::size_t split = value.find(' ');
      HostLibrary library{std::string(value.substr(0, split)), ""};
      if (split != std::string_view::npos) library.package = value.substr(split + 1);
      // The split was at the first space, so any further space lands in the package name and is
      // refused here.
      if (library.name.empty() || library.name.find_first_of("/ ") != std::string::npos ||
          library.package.find(' ') != std::string::npos) {
        bad_facts(line);
      }
      facts.libraries.push_back(std::move(library));
    } else if (key == "carried") {
      if (value.empty() || value.find_first_of("/ ") != std::string_view::npos) bad_facts(line);
      facts.carried.emplace_back(value);
    } else {
      bad_facts(line);
    }
  }
  return facts;
}

int compare_versions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // Takes one component off the front along with its dot; an exhausted version yields 0. So
    // "2.9" against "2.17" ties on 2, then 9 < 17 gives -1, and "2.35" equals "2.35.0".
    auto take = [](std::string_view& v) {
      std::uint64_t n = 0;
      while (!v.empty() && v.front() != '.') {
        if (v.front() >= '0' && v.front() <= '9')
          n = n * 10 + static_cast<unsigned>(v.front() - '0');
        v.remove_prefix(1);
      }
      if (!v.empty()) v.remove_prefix(1);
      return n;
    };
    const std::uint64_t x = take(a);
    const std::uint64_t y = take(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<std::string> entry_components(std::string_view name) {
  if (name.empty()) throw PackageError("refused package entry with an empty name");
  if (name.front() == '/') {
    refuse_entry(name, "absolute path");
  }
  // `name` is eaten up by the loop; the refusal must still show all of it.
  const std::string_view whole = name;
  std::vector<std::string> parts;
  while (!name.empty()) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // Refused wherever it stands, even in "a/../b", which would stay inside; a name such as "..a"
    // is an ordinary component.
    if (part == "..") {
      refuse_entry(whole, "it climbs out of the unpack directory");
    }
    parts.emplace_back(part);
  }
  return parts;
}

void refuse_entry(std::string_view name, const std::string& why, RefusalCause cause) {
  throw PackageError("refused package entry " + quoted(name) + ": " + why, cause);
}

}  // namespace flash_migration
