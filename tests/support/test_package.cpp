#include "test_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace package_test {
namespace {

la_ssize_t append_to_string(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

TarEntry file(std::string name, std::string data, int mode) {
  TarEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.mode = mode;
  return e;
}

std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(),
                                                              archive_write_free);
  check(a.get(), archive_write_set_format_pax_restricted(a.get()));
  check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
  check(a.get(), archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr));
  for (const TarEntry& e : entries) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    archive_entry_set_size(entry.get(), 0);
    switch (e.kind) {
      case TarEntry::Kind::kFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::kFolder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case TarEntry::Kind::kHardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        break;
      case TarEntry::Kind::kCharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
      case TarEntry::Kind::kFifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (e.sparse) {
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(4096 + e.data.size()));
      archive_entry_sparse_add_entry(entry.get(), 4096, static_cast<la_int64_t>(e.data.size()));
    }
    for (const auto& [name, value] : e.xattrs) {
      archive_entry_xattr_add_entry(entry.get(), name.c_str(), value.data(), value.size());
    }
    check(a.get(), archive_write_header(a.get(), entry.get()));
    if (e.kind == TarEntry::Kind::kFile && !e.data.empty()) {
      if (archive_write_data(a.get(), e.data.data(), e.data.size()) !=
          static_cast<la_ssize_t>(e.data.size())) {
        throw std::runtime_error(archive_error_string(a.get()));
      }
    }
  }
  check(a.get(), archive_write_close(a.get()));
  return out;
}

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

void write_file(const std::string& path, std::string_view bytes, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  }
  fs::permissions(path, static_cast<fs::perms>(mode));
}

std::vector<std::string> list_tree(const std::string& dir) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = fs::path(it->path()).lexically_relative(dir).string();
    if (it->is_directory() && !it->is_symlink()) path += '/';
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace package_test
