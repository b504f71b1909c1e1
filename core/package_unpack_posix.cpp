#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "package_unpack.h"

namespace flash_migration {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failed final write (reported by close on some file systems) is seen.
  int release_and_close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

[[noreturn]] void refuse_entry(const char* name, const std::string& why) {
  throw PackageError("refused package entry " + quote_entry_name(name) + ": " + why);
}

// Feeds libarchive the archive's byte range of the package file and nothing beyond it, so that a
// cut archive reads as cut instead of running on into the trailer.
struct ArchiveSource {
  int fd;
  std::uint64_t offset;
  std::uint64_t remaining;
  std::unique_ptr<char[]> buffer;
  static constexpr std::size_t kBufferSize = 1 << 20;
};

la_ssize_t read_archive(struct archive* a, void* data, const void** block) {
  auto* source = static_cast<ArchiveSource*>(data);
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(ArchiveSource::kBufferSize, source->remaining));
  if (want == 0) return 0;
  ssize_t got;
  do {
    got = ::pread(source->fd, source->buffer.get(), want, static_cast<off_t>(source->offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    // The file shrank since its size was taken, or the read failed.
    archive_set_error(a, got < 0 ? errno : EIO, "cannot read the package file");
    return -1;
  }
  source->offset += static_cast<std::uint64_t>(got);
  source->remaining -= static_cast<std::uint64_t>(got);
  *block = source->buffer.get();
  return got;
}

// The archive's own description of a failure, for the "damaged package" line.
std::string archive_problem(struct archive* a) {
  const char* text = archive_error_string(a);
  return std::string("damaged package: ") + (text ? text : "unreadable archive");
}

// Writes the archive's entries below `root`, recording each file and folder it makes.
class Extractor {
 public:
  Extractor(int root, std::vector<std::string>& made) : root_(root), made_(made) {}

  void file(struct archive* a, const char* name, const std::vector<std::string>& parts,
            bool executable) {
    if (parts.empty()) refuse_entry(name, "a file cannot stand for the unpack directory");
    Fd parent = open_parent(name, parts);
    // O_EXCL|O_NOFOLLOW: a second entry of the same name, or a link in its place, is refused
    // instead of being written through.
    Fd out(::openat(parent.get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) refuse_entry(name, "it appears twice");
      refuse_entry(name, "cannot create it: " + errno_text());
    }
    made_.push_back(join(parts, parts.size()));
    // Set explicitly: the umask must not take the tool's execute bit away.
    if (::fchmod(out.get(), executable ? 0700 : 0600) != 0) {
      refuse_entry(name, "cannot set its mode: " + errno_text());
    }
    copy_data(a, name, out.get());
    if (out.release_and_close() != 0) refuse_entry(name, "cannot write it: " + errno_text());
  }

  void folder(const char* name, const std::vector<std::string>& parts) {
    if (parts.empty()) return;  // the unpack directory itself
    Fd parent = open_parent(name, parts);
    descend(parent.get(), name, parts, parts.size() - 1);
  }

 private:
  // Opens the folder that will hold the last component, making the missing folders on the way.
  Fd open_parent(const char* name, const std::vector<std::string>& parts) {
    Fd dir(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) refuse_entry(name, "cannot open the unpack directory: " + errno_text());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = descend(dir.get(), name, parts, i);
    return dir;
  }

  // Opens component `i` below `parent` as a folder, making it when it is missing. O_NOFOLLOW and
  // O_DIRECTORY refuse a link or a file standing where the folder should be.
  Fd descend(int parent, const char* name, const std::vector<std::string>& parts, std::size_t i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(parent, part, 0700) == 0) {
      made_.push_back(join(parts, i + 1));
    } else if (errno != EEXIST) {
      refuse_entry(name, "cannot create its folder: " + errno_text());
    }
    Fd dir(::openat(parent, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) refuse_entry(name, "its path runs through something that is not a folder");
    return dir;
  }

  static void copy_data(struct archive* a, const char* name, int out) {
    std::int64_t written = 0;
    for (;;) {
      const void* block;
      std::size_t size;
      la_int64_t at;
      int r = archive_read_data_block(a, &block, &size, &at);
      if (r == ARCHIVE_EOF) return;
      if (r < ARCHIVE_WARN) throw PackageError(archive_problem(a));
      // A sparse entry would skip ahead; the build never writes one, so a hole means damage or a
      // file meant to swell far beyond the package's size.
      if (at != written) refuse_entry(name, "sparse files are not unpacked");
      const char* bytes = static_cast<const char*>(block);
      while (size > 0) {
        ssize_t n = ::write(out, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse_entry(name, "cannot write it: " + errno_text());
        bytes += n;
        size -= static_cast<std::size_t>(n);
        written += n;
      }
    }
  }

  static std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) path += '/';
      path += parts[i];
    }
    return path;
  }

  int root_;
  std::vector<std::string>& made_;
};

std::optional<PackageTrailer> read_trailer(int fd, std::uint64_t file_size) {
  if (file_size < PACKAGE_TRAILER_SIZE) return std::nullopt;
  char tail[PACKAGE_TRAILER_SIZE];
  std::size_t have = 0;
  while (have < sizeof tail) {
    ssize_t n = ::pread(fd, tail + have, sizeof tail - have,
                        static_cast<off_t>(file_size - PACKAGE_TRAILER_SIZE + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PackageError("cannot read the package file: " + errno_text());
    have += static_cast<std::size_t>(n);
  }
  return decode_trailer(std::string_view(tail, sizeof tail), file_size);
}

// A fresh directory of a unique name under `parent`, mode 0700, created in one step by mkdtemp.
std::string make_unpack_dir(const std::string& parent) {
  std::string pattern = (std::filesystem::path(parent) / "flash_migration-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw PackageError("cannot make the unpack directory under " + parent + ": " + errno_text());
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(pattern, ec);
  return ec ? pattern : absolute.string();
}

void unpack_into(const UnpackedPackage& unpacked, std::vector<std::string>& made, int package_fd,
                 const PackageTrailer& trailer) {
  Fd root(::open(unpacked.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (root.get() < 0 || ::fstat(root.get(), &st) != 0) {
    throw PackageError("cannot open the unpack directory " + unpacked.dir + ": " + errno_text());
  }
  // mkdtemp promises both; a directory that is not ours alone must not receive the tool.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    throw PackageError("the unpack directory " + unpacked.dir + " is not private to this user");
  }

  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(),
                                                              archive_read_free);
  if (!a) throw PackageError("cannot start reading the package archive");
  // Only tar, uncompressed: what the build writes. Anything else is not our package.
  archive_read_support_format_tar(a.get());
  ArchiveSource source{package_fd, trailer.archive_offset, trailer.archive_length,
                       std::make_unique<char[]>(ArchiveSource::kBufferSize)};
  if (archive_read_open(a.get(), &source, nullptr, read_archive, nullptr) != ARCHIVE_OK) {
    throw PackageError(archive_problem(a.get()));
  }

  Extractor extract(root.get(), made);
  std::uint64_t count = 0;
  for (;;) {
    struct archive_entry* entry;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning (say, a user name that does not convert) does not touch what gets written.
    if (r < ARCHIVE_WARN) throw PackageError(archive_problem(a.get()));
    if (++count > trailer.entry_count) {
      throw PackageError("damaged package: its archive holds more entries than its trailer says");
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) throw PackageError("refused package entry whose name cannot be read");
    std::vector<std::string> parts = entry_components(name);
    if (archive_entry_hardlink(entry) != nullptr) refuse_entry(name, "links are not unpacked");
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        extract.file(a.get(), name, parts, (archive_entry_perm(entry) & 0111) != 0);
        break;
      case AE_IFDIR:
        extract.folder(name, parts);
        break;
      case AE_IFLNK:
        refuse_entry(name, "links are not unpacked");
      case AE_IFCHR:
      case AE_IFBLK:
        refuse_entry(name, "devices are not unpacked");
      default:
        refuse_entry(name, "only files and folders are unpacked");
    }
  }
  // An archive cut at an entry boundary reads as a shorter, whole archive; the count catches it.
  if (count != trailer.entry_count) {
    throw PackageError("damaged package: its archive holds fewer entries than its trailer says");
  }
}

}  // namespace

std::string default_unpack_parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::optional<UnpackedPackage> unpack_package(const std::string& package_path,
                                              const std::string& parent) {
  Fd package(::open(package_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (package.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(package.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::optional<PackageTrailer> trailer =
      read_trailer(package.get(), static_cast<std::uint64_t>(st.st_size));
  if (!trailer) return std::nullopt;

  UnpackedPackage unpacked;
  unpacked.dir = make_unpack_dir(parent);
  try {
    unpack_into(unpacked, unpacked.entries, package.get(), *trailer);
  } catch (...) {
    remove_unpacked(unpacked);
    throw;
  }
  return unpacked;
}

}  // namespace flash_migration
