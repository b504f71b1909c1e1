#include "tar_pieces.h"

#include <cstdio>
#include <stdexcept>

namespace flash_migration::testing {
namespace {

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
  auto put = [&](std::size_t at, std::string_view text) { block.replace(at, text.size(), text); };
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
  put(257, magic.empty() ? std::string_view("ustar\0"
                                            "00",
                                            8)
                         : magic);
  return with_checksum(std::move(block));
}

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

std::string padded_data(std::string_view data) {
  std::string out(data);
  out.resize((data.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string end_of_archive() { return std::string(1024, '\0'); }

std::string make_package(std::string_view program, std::string_view archive,
                         std::uint64_t entry_count) {
  return make_package(program, archive,
                      flash_migration::PackageTrailer{program.size(), archive.size(), entry_count});
}

std::string make_package(std::string_view program, std::string_view archive,
                         const flash_migration::PackageTrailer& trailer) {
  std::string out(program);
  out += archive;
  out += flash_migration::encode_trailer(trailer);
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
  return PackageParts{bytes.substr(0, trailer->archive_offset),
                      bytes.substr(trailer->archive_offset, trailer->archive_length), *trailer};
}

std::string ustar_file(std::string_view name, std::string_view data, int mode) {
  return entry(name, '0', data, mode);
}

std::string ustar_folder(std::string_view name) { return entry(name, '5', "", 0755); }

}  // namespace flash_migration::testing
