/*
 * Builds archive bytes in memory and puts byte strings on disk. make_tar hands each TarEntry to
 * libarchive as a header and, for a regular file, its contents; libarchive passes its output to
 * append_to_string, which gathers it in one string. Failures surface as exceptions, so a returned
 * string is a closed archive.
 */
#include "test_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

// libarchive's write callback; `data` is the string given to archive_write_open. Returning the
// full length reports the block as consumed, as a smaller count would have the rest offered again.
la_ssize_t append_to_string(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Lets ARCHIVE_OK and ARCHIVE_WARN pass, since libarchive's worse results are lower numbers.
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
  // Declared after `out`, so destroyed before it: freeing an archive still open after an exception
  // may yet call append_to_string.
  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(),
                                                              archive_write_free);
  check(a.get(), archive_write_set_format_pax_restricted(a.get()));
  // Keeps libarchive from padding the last block to its full size.
  check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
  check(a.get(), archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr));
  for (const TarEntry& e : entries) {
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(
        archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    // Links, folders and devices keep this zero, so no contents are expected after their headers.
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
      // Replaces the size set in the switch, so it must follow it: ten bytes of data declare 4106.
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(4096 + e.data.size()));
      archive_entry_sparse_add_entry(entry.get(), 4096, static_cast<la_int64_t>(e.data.size()));
    }
    for (const auto& [name, value] : e.xattrs) {
      archive_entry_xattr_add_entry(entry.get(), name.c_str(), value.data(), value.size());
    }
    check(a.get(), archive_write_header(a.get(), entry.get()));
    // Data given for another kind is ignored. The result is a byte count or a negative error,
    // hence no check().
    if (e.kind == TarEntry::Kind::kFile && !e.data.empty()) {
      if (archive_write_data(a.get(), e.data.data(), e.data.size()) !=
          static_cast<la_ssize_t>(e.data.size())) {
        throw std::runtime_error(archive_error_string(a.get()));
      }
    }
  }
  // Closing writes the end-of-archive marker and flushes into `out`; left to the deleter, it would
  // come after the return value was made.
  check(a.get(), archive_write_close(a.get()));
  return out;
}

void write_file_with_mode(const std::string& path, std::string_view bytes, int mode) {
  // A program that has just ended may keep its file busy for writing a moment longer (the system
  // lets go of it when it has torn the process down); a new file put in its place is never busy.
  const std::string fresh = path + ".new";
  write_file(fresh, bytes);
  // Set before the rename, so that `path` never shows the new contents with other permissions.
  fs::permissions(fresh, static_cast<fs::perms>(mode));
  fs::rename(fresh, path);
}

}  // namespace flash_migration::testing
