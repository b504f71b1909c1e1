/*
 * Builds tar archives and packages as plain strings and takes them apart again. The tar pieces are
 * whole 512-byte blocks, so joining them in order and adding end_of_archive() gives an archive.
 * make_package() puts payload, facts and a sealed trailer behind a program. split_package(),
 * tar_of() and file_data() go the other way, from package bytes to parts, to the tar and to data
 * offsets.
 */
#include "tar_pieces.h"

#include "archive_source.h"
#include "authenticode_layout.h"
#include "digest.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace flash_migration::testing {
namespace {

// The ustar name field is 100 bytes wide, and a name of exactly 100 still fits without a closing
// NUL. The cast matters where char is signed: there a byte such as 0xC3 would be negative and pass
// for ASCII.
bool needs_pax_path(std::string_view name) {
  if (name.size() > 100) return true;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string entry(std::string_view name, char type, std::string_view data, int mode) {
  std::string out;
  if (needs_pax_path(name)) out = pax_header({"path=" + std::string(name)});
  return out + ustar_header(name, type, data.size(), mode) + padded_data(data);
}

}  // namespace

std::string ustar_header(std::string_view name, char type, std::uint64_t size, int mode,
                         std::string_view magic) {
  std::string block(512, '\0');
  // Replaces as many bytes as it writes, so the block keeps its 512 bytes and the fixed offsets
  // below stay right.
  auto put = [&](std::size_t at, std::string_view text) { block.replace(at, text.size(), text); };
  // Zero-padded octal, so a size of 1000 in 11 digits is "00000001750". The width is a minimum: 11
  // digits reach 8 GiB less one byte, and a larger value comes out longer.
  auto octal = [](std::uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
    return std::string(text);
  };
  put(0, name.substr(0, 100));
  put(100, octal(static_cast<std::uint64_t>(mode), 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(size, 11));
  put(136, octal(0, 11));
  block[156] = type;
  // The length is given because the text holds a NUL, where a plain conversion would stop. The
  // literal is split so that the NUL and the zeros are not read as one octal escape.
  put(257, magic.empty() ? std::string_view("ustar\0"
                                            "00",
                                            8)
                         : magic);
  return with_checksum(std::move(block));
}

// The sum is taken over unsigned bytes with the checksum field itself counted as eight spaces,
// then stored as six octal digits, a NUL and a space. Six digits suffice, as 512 * 255 is below
// 8^6. Any change to the header after this makes the sum wrong.
std::string with_checksum(std::string block) {
  block.replace(148, 8, "        ");
  unsigned sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  char text[16];
  std::snprintf(text, sizeof text, "%06o", sum);
  block.replace(148, 6, text);
  block[154] = '\0';
  block[155] = ' ';
  return block;
}

// For the 7-byte record "path=ab" the search starts at 10, where two digits, the record, a space
// and a newline make 11; at 11 it agrees, giving "11 path=ab\n".
std::string pax_header(const std::vector<std::string>& records, char type) {
  std::string data;
  for (const std::string& r : records) {
    // The length counts itself: find the width that agrees with the whole.
    std::size_t length = r.size() + 3;
    while (std::to_string(length).size() + r.size() + 2 != length) ++length;
    data += std::to_string(length) + " " + r + "\n";
  }
  return ustar_header("PaxHeader/entry", type, data.size()) + padded_data(data);
}

// Rounds up to whole blocks: 0 stays 0, 1 and 512 become 512, 513 becomes 1024.
std::string padded_data(std::string_view data) {
  std::string out(data);
  out.resize((data.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string end_of_archive() { return std::string(1024, '\0'); }

std::string make_package(std::string_view program, std::string_view archive,
                         std::uint64_t entry_count) {
  flash_migration::PackageTrailer trailer{program.size(), archive.size(), entry_count};
  // The payload is stored uncompressed, so the tar is as long as the archive.
  trailer.tar_length = archive.size();
  return make_package(program, archive, trailer);
}

std::string make_package(std::string_view program, std::string_view payload,
                         const flash_migration::PackageTrailer& trailer, std::string_view facts) {
  std::string out(program);
  out += payload;
  out += facts;
  // The trailer goes in twice: first its bytes before the digest, which the digest covers, then,
  // once that is known, the rest from the sealed copy.
  out += flash_migration::encode_trailer(trailer).substr(0, flash_migration::PACKAGE_DIGEST_AT);
  flash_migration::PackageTrailer sealed = trailer;
  // Digested as the launcher reads it: a Windows launcher's two signing fields left out.
  flash_migration::MemorySource bytes(out);
  flash_migration::Sha256 hash;
  flash_migration::hash_leaving_out_signing(
      bytes, program.size(), flash_migration::authenticode_layout(bytes, out.size()), hash);
  // Continues the same hash over payload, facts and the trailer's first part, with nothing left
  // out.
  hash.update(std::string_view(out).substr(program.size()));
  sealed.digest = hash.finish();
  out += flash_migration::encode_trailer(sealed).substr(flash_migration::PACKAGE_DIGEST_AT);
  return out;
}

PackageParts split_package(const std::string& bytes) {
  if (bytes.size() < flash_migration::PACKAGE_TRAILER_SIZE) {
    throw std::runtime_error("too short for a package");
  }
  auto trailer = flash_migration::decode_trailer(
      std::string_view(bytes).substr(bytes.size() - flash_migration::PACKAGE_TRAILER_SIZE),
      bytes.size());
  if (!trailer) throw std::runtime_error("no package trailer");
  return PackageParts{
      bytes.substr(0, trailer->archive_offset),
      bytes.substr(trailer->archive_offset, trailer->archive_length),
      bytes.substr(trailer->archive_offset + trailer->archive_length, trailer->facts_length),
      *trailer};
}

std::string tar_of(const PackageParts& parts) {
  flash_migration::Archive archive = flash_migration::open_archive(
      parts.trailer, std::make_shared<const std::string>(parts.archive));
  std::string tar(static_cast<std::size_t>(archive.length), '\0');
  archive.source->read_at(0, tar.data(), tar.size());
  return tar;
}

std::vector<FileData> file_data(const std::string& tar) {
  std::vector<FileData> files;
  std::string long_name;
  // Goes from header to header and stops at an all-zero block or when less than a header remains.
  // A 5-byte file at 0 has its data at 512 and the next header at 1024.
  for (std::uint64_t at = 0; at + 512 <= tar.size();) {
    const std::string_view header(tar.data() + at, 512);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;
    const std::uint64_t size = std::stoull(std::string(header.substr(124, 11)), nullptr, 8);
    const std::string_view data(tar.data() + at + 512, static_cast<std::size_t>(size));
    if (header[156] == 'x') {
      // "<length> path=<name>\n" among the records
      const std::size_t path = data.find(" path=");
      if (path != std::string_view::npos) {
        long_name = std::string(data.substr(path + 6, data.find('\n', path) - path - 6));
      }
    } else {
      auto field = [&](std::size_t from, std::size_t length) {
        const std::string_view f = header.substr(from, length);
        return std::string(f.substr(0, f.find('\0')));
      };
      const std::string prefix = field(345, 155);
      const std::string name =
          !long_name.empty() ? long_name : (prefix.empty() ? "" : prefix + "/") + field(0, 100);
      // A pax path holds for one entry only, so it is dropped after the entry that used it.
      long_name.clear();
      if (header[156] == '0' && size > 0) files.push_back({name, at + 512, size});
    }
    at += 512 + (size + 511) / 512 * 512;
  }
  return files;
}

std::string ustar_file(std::string_view name, std::string_view data, int mode) {
  return entry(name, '0', data, mode);
}

std::string ustar_folder(std::string_view name) { return entry(name, '5', "", 0755); }

}  // namespace flash_migration::testing
