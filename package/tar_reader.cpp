/*
 * Reads a ustar archive front to back and throws on whatever it does not accept. Each next()
 * checks one header, merges in the pax records that came before it, and notes where the entry's
 * data lies and where the following header starts. read_data() then hands out that data in pieces;
 * it may be skipped, since next() goes by the noted header position and not by how much was read.
 * Sizes are checked against the archive's length before they are used to move on.
 */
#include "tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "package_format.h"
#include "text.h"

namespace flash_migration {
namespace {

constexpr std::size_t kBlock = 512;
// The packaging step writes an extended header only for a long name or a large number; anything
// near this size is not ours.
constexpr std::uint64_t kMaxPaxSize = 64 * 1024;

// Field offsets and widths of a ustar header.
struct Field {
  std::size_t at;
  std::size_t width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kSize{124, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeflag = 156;
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};

// Standard pax records that say nothing the unpacker acts on, besides `path` and `size`. A
// `hdrcharset` only says the name's bytes are to be taken as they are, which they are.
constexpr std::array<std::string_view, 10> kIgnoredPaxKeys = {
    "mtime", "atime", "ctime", "uid", "gid", "uname", "gname", "charset", "comment", "hdrcharset"};

[[noreturn]] void damaged(const std::string& why) { throw PackageError("damaged package: " + why); }

// A NUL-terminated text field, or the whole field when it has no NUL.
std::string_view text_field(const char* block, Field f) {
  std::string_view field(block + f.at, f.width);
  return field.substr(0, field.find('\0'));
}

// An octal number field: optional leading spaces, at least one octal digit, then only NULs or
// spaces. Base-256 numbers (a set high bit) are never written by the packaging step.
bool octal_field(const char* block, Field f, std::uint64_t& value) {
  // The view is bounded by the field's width, as a number may fill the field with no terminator.
  std::string_view field(block + f.at, f.width);
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  const std::size_t first_digit = i;
  value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Another digit shifts the value by three bits, so one with any of its top three bits set
    // would overflow.
    if (value >> 61 != 0) return false;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  if (i == first_digit) return false;
  for (; i < field.size(); ++i) {
    if (field[i] != '\0' && field[i] != ' ') return false;
  }
  return true;
}

bool all_zero(const char* data, std::size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

// Accepts plain digits only, with no sign or spaces. Nineteen digits are the most that fit
// whatever they are: 9999999999999999999 is below 2^64, while twenty digits may not be.
bool decimal(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Rounds up to whole blocks: 0 stays 0, 1 gives 512 and 513 gives 1024. Callers check the size
// first, so the addition cannot wrap.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

}  // namespace

void MemorySource::read_at(std::uint64_t offset, char* out, std::size_t size) {
  // Compared by subtraction, because offset + size could wrap round and pass.
  if (offset > bytes_.size() || size > bytes_.size() - offset) damaged("the archive is cut short");
  std::memcpy(out, bytes_.data() + offset, size);
}

TarReader::TarReader(ByteSource& source, std::uint64_t length) : source_(source), length_(length) {}

void TarReader::read_block(char* block) {
  // Ending exactly where a header is due means the end marker is missing; anything else short of a
  // block is a cut entry. The offset can lie past the end when the padding of the data before it
  // was cut off, so that is tested before the subtraction.
  if (offset_ == length_) damaged("the archive ends without its end marker");
  if (offset_ > length_ || length_ - offset_ < kBlock) {
    damaged("the archive ends in the middle of an entry");
  }
  source_.read_at(offset_, block, kBlock);
  offset_ += kBlock;
}

void TarReader::read_pax_records(std::uint64_t size, PaxRecords& pax) {
  // Checked before the buffer is allocated, so a header cannot ask for an arbitrary amount of
  // memory.
  if (size > kMaxPaxSize) damaged("an extended header is too long");
  if (size > length_ - offset_) damaged("the archive ends in the middle of an entry");
  std::string records(static_cast<std::size_t>(size), '\0');
  source_.read_at(offset_, records.data(), records.size());
  offset_ += padded(size);

  // Each record is "<length> <key>=<value>\n", the length counting the whole record.
  std::string_view rest = records;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::uint64_t record_length = 0;
    // A length of at least space + 2 leaves room for the newline and keeps the subtraction below
    // from wrapping. For "12 path=a/b\n" the space is at 2, and the record is the 8 characters
    // from 3 on, "path=a/b".
    if (space == std::string_view::npos || !decimal(rest.substr(0, space), record_length) ||
        record_length <= space + 1 || record_length > rest.size() ||
        rest[record_length - 1] != '\n') {
      damaged("an extended header is malformed");
    }
    const std::string_view record = rest.substr(space + 1, record_length - space - 2);
    rest.remove_prefix(record_length);
    // Split at the first '=', so a value may itself contain one.
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) damaged("an extended header is malformed");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      if (value.empty() || value.find('\0') != std::string_view::npos) {
        damaged("an extended header holds an unusable path");
      }
      // When a key is repeated, the last record wins.
      pax.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t n = 0;
      if (!decimal(value, n)) damaged("an extended header holds an unusable size");
      pax.size = n;
    } else if (std::find(kIgnoredPaxKeys.begin(), kIgnoredPaxKeys.end(), key) ==
                   kIgnoredPaxKeys.end() &&
               !pax.unknown_key) {
      // Refused once the entry it belongs to is known, so the message can name that entry.
      pax.unknown_key = std::string(key);
    }
  }
}

std::optional<TarEntry> TarReader::next() {
  if (ended_) return std::nullopt;
  // Skips whatever the caller left unread of the entry before, padding included.
  offset_ = next_header_;
  data_left_ = 0;

  // Lives outside the loop, so that what an extended header says reaches the entry in the next
  // round.
  PaxRecords pax;
  bool after_pax = false;
  for (;;) {
    char block[kBlock];
    read_block(block);
    if (all_zero(block, kBlock)) {
      if (after_pax) damaged("an extended header is not followed by an entry");
      // The end marker is two zero blocks; what follows up to the archive's end is padding.
      read_block(block);
      if (!all_zero(block, kBlock)) damaged("the end of the archive is malformed");
      // The padding need not be a whole number of blocks, so the last read may be shorter.
      while (offset_ < length_) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, length_ - offset_));
        source_.read_at(offset_, block, n);
        if (!all_zero(block, n)) damaged("there are bytes after the end of the archive");
        offset_ += n;
      }
      ended_ = true;
      return std::nullopt;
    }

    std::uint64_t stored_sum = 0;
    if (!octal_field(block, kChecksum, stored_sum)) damaged("an archive header is malformed");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const bool in_checksum = i >= kChecksum.at && i < kChecksum.at + kChecksum.width;
      // The sum is defined with the checksum field itself taken as eight spaces, and over unsigned
      // bytes: a plain char may be negative for bytes above 127.
      sum += in_checksum ? ' ' : static_cast<unsigned char>(block[i]);
    }
    if (sum != stored_sum) damaged("an archive header's checksum does not match");
    // The length is given because the magic includes its NUL, at which a plain literal would stop.
    if (std::string_view(block + kMagic.at, kMagic.width) != std::string_view("ustar\0", 6) ||
        std::string_view(block + kVersion.at, kVersion.width) != "00") {
      damaged("an archive header is not a ustar header");
    }

    std::string name;
    if (pax.path) {
      name = *pax.path;
    } else {
      // A ustar name too long for its field is split at a slash that is not stored: prefix "a/b"
      // and name "c" give "a/b/c".
      const std::string_view prefix = text_field(block, kPrefix);
      name = std::string(prefix);
      if (!prefix.empty()) name += '/';
      name += text_field(block, kName);
    }
    const char type = block[kTypeflag];
    std::uint64_t size = 0;
    // The header's own field must be well formed even when a pax size replaces it.
    if (!octal_field(block, kSize, size)) damaged("the size of " + quoted(name) + " is malformed");
    if (pax.size) size = *pax.size;

    switch (type) {
      case 'x':
        if (after_pax) damaged("two extended headers follow each other");
        read_pax_records(size, pax);
        after_pax = true;
        continue;
      case 'g':
        // The refusing cases have no break: they rely on refuse_entry() not returning.
        refuse_entry(name, "global extended headers are not unpacked");
      case '1':
      case '2':
        refuse_entry(name, "links are not unpacked");
      case '3':
      case '4':
        refuse_entry(name, "devices are not unpacked");
      case 'S':
        refuse_entry(name, "sparse files are not unpacked");
      case '0':
      case '\0':
      case '5':
        break;
      default:
        refuse_entry(name, "only files and folders are unpacked");
    }
    if (pax.unknown_key) {
      refuse_entry(name,
                   "the extended header record " + quoted(*pax.unknown_key) + " is not unpacked");
    }

    TarEntry entry;
    // Taken before the name is moved from in the next line.
    entry.components = entry_components(name);
    entry.name = std::move(name);
    std::uint64_t mode = 0;
    if (!octal_field(block, kMode, mode))
      damaged("the mode of " + quoted(entry.name) + " is malformed");
    // One execute bit of owner, group or others is enough: 0755 and 0700 count, 0644 does not.
    entry.executable = (mode & 0111) != 0;
    if (type == '5') {
      entry.kind = TarEntry::Kind::kFolder;
      if (size != 0) damaged("the folder " + quoted(entry.name) + " holds data");
    } else {
      entry.kind = TarEntry::Kind::kFile;
      entry.size = size;
      // Must come before the padding below: with the size bounded by what is left, the next
      // header's position cannot overflow.
      if (size > length_ - offset_) damaged("the archive ends inside " + quoted(entry.name));
    }
    data_at_ = offset_;
    data_left_ = entry.size;
    next_header_ = offset_ + padded(entry.size);
    return entry;
  }
}

// Hands the current entry's remaining data to `sink`, at most `chunk` bytes at a time; `chunk`
// must be above 0, or the loop would make no progress. With 1000 bytes left and a chunk of 400,
// the sink gets 400, 400 and 200. An empty entry, or a second call, gives it nothing.
void TarReader::read_data(const Sink& sink, std::size_t chunk) {
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(chunk, data_left_)), '\0');
  while (data_left_ > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, data_left_));
    source_.read_at(data_at_, buffer.data(), n);
    // Moved on before the sink runs, so a piece counts as read even if the sink throws.
    data_at_ += n;
    data_left_ -= n;
    sink(buffer.data(), n);
  }
}

}  // namespace flash_migration
