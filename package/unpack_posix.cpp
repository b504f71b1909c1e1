#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "posix_descriptor.h"
#include "posix_error.h"
#include "private_folder_posix.h"
#include "remove_tree_posix.h"
#include "tar_reader.h"
#include "unpack.h"

namespace flash_migration {
namespace {

std::string errno_text() { return posix_error_text(errno); }

std::string example_unpack_parent(const std::string& refused);

// Throws for the open-file limits, which come from how the package was started or from the
// system, named as such. Returns for any other `err`.
void throw_if_descriptor_limit(int err) {
  if (err == EMFILE) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::string n = std::to_string(limit.rlim_cur);
    throw PackageError(
        "cannot unpack the package: it may open only " + n + " files at once (ulimit -n " + n + ")",
        "raise the limit, for example with ulimit -n 1024",
        "This session lets a program open too few files at once. Ask whoever looks "
        "after this computer, or start the package from a terminal after ulimit -n "
        "1024.",
        RefusalCause::kThisSystem);
  }
  if (err == ENFILE) {
    throw PackageError("cannot unpack the package: the system has too many files open",
                       "close some programs and start it again",
                       "This computer has too many files open. Close some programs and start it "
                       "again.",
                       RefusalCause::kThisSystem);
  }
}

// Throws for the failures that come from where and how the package was started rather than from
// the package (a full file system, the file-size limit, the open-file limits), each named for
// what it is and with what to change. Returns for any other `err`.
void throw_if_limit(int err, const std::string& parent) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      throw PackageError("cannot unpack into " + parent + ": " + posix_error_text(err),
                         "set TMPDIR to a folder on a file system with more room, for example " +
                             example_unpack_parent(parent),
                         "This computer's temporary folder is full. Make room there or ask "
                         "whoever looks after this computer, or start the package from a terminal "
                         "with TMPDIR set to a folder in your home.",
                         RefusalCause::kThisSystem);
    case EFBIG:
      throw PackageError("cannot unpack into " + parent +
                             ": a file of the package is larger than the file-size limit "
                             "(ulimit -f)",
                         "raise it, for example with ulimit -f unlimited",
                         "This session does not allow files as large as the package's. Ask "
                         "whoever looks after this computer, or start the package from a terminal "
                         "after ulimit -f unlimited.",
                         RefusalCause::kThisSystem);
    default:
      throw_if_descriptor_limit(err);
      return;
  }
}

// The package file's archive, read with pread so that nothing beyond the archive's byte range is
// ever handed to the reader.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t offset) : fd_(fd), offset_(offset) {}
  void read_at(std::uint64_t offset, char* out, std::size_t size) override {
    while (size > 0) {
      const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset_ + offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero: the file shrank since its size was taken.
      if (n <= 0) throw PackageError("cannot read the package file: " + errno_text());
      out += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::uint64_t offset_;
};

// Writes the archive's entries below `root`, recording each file and folder it makes.
class Extractor : public EntryWriter {
 public:
  Extractor(int root, std::string parent, UnpackedPackage& unpacked,
            const std::function<bool()>& cancelled)
      : root_(root), parent_(std::move(parent)), unpacked_(unpacked), cancelled_(cancelled) {}

  void file(TarReader& reader, const TarEntry& entry) override {
    const std::vector<std::string>& parts = entry.components;
    if (parts.empty()) refuse_entry(entry.name, "a file cannot stand for the unpack directory");
    Fd parent = open_parent(entry.name, parts);
    // O_EXCL|O_NOFOLLOW: a second entry of the same name, or a link in its place, is refused
    // instead of being written through.
    Fd out(::openat(parent.get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
      if (errno == EEXIST) refuse_entry(entry.name, "it appears twice");
      throw_if_limit(errno, parent_);
      refuse_entry(entry.name, "cannot create it: " + errno_text(), RefusalCause::kThisSystem);
    }
    const std::string relative = join(parts, parts.size());
    unpacked_.entries.push_back(relative);
    // Set explicitly: the umask must not take the tool's execute bit away, and no set-user-ID or
    // group bit of the archive survives.
    if (::fchmod(out.get(), entry.executable ? 0700 : 0600) != 0) {
      refuse_entry(entry.name, "cannot set its mode: " + errno_text(), RefusalCause::kThisSystem);
    }
    reader.read_data([&](const char* bytes, std::size_t size) {
      check_cancelled();
      while (size > 0) {
        const ssize_t n = ::write(out.get(), bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          throw_if_limit(errno, parent_);
          refuse_entry(entry.name, "cannot write it: " + errno_text(), RefusalCause::kThisSystem);
        }
        // A write that takes nothing and names no failure would be asked again forever.
        if (n == 0)
          refuse_entry(entry.name, "cannot write it: the file system took none of it",
                       RefusalCause::kThisSystem);
        bytes += n;
        size -= static_cast<std::size_t>(n);
      }
    });
    if (out.release_and_close() != 0) {
      throw_if_limit(errno, parent_);
      refuse_entry(entry.name, "cannot write it: " + errno_text(), RefusalCause::kThisSystem);
    }
    program_.offer(parts, relative, entry.executable, unpacked_);
  }

  void folder(const TarEntry& entry) override {
    if (entry.components.empty()) return;  // the unpack directory itself
    Fd parent = open_parent(entry.name, entry.components);
    descend(parent.get(), entry.name, entry.components, entry.components.size() - 1);
  }

  void check_cancelled() const {
    if (cancelled_ && cancelled_()) throw UnpackCancelled();
  }

 private:
  // Opens the folder that will hold the last component, making the missing folders on the way.
  Fd open_parent(const std::string& name, const std::vector<std::string>& parts) {
    Fd dir(::fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0) {
      throw_if_limit(errno, parent_);
      refuse_entry(name, "cannot open the unpack directory: " + errno_text(),
                   RefusalCause::kThisSystem);
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir = descend(dir.get(), name, parts, i);
    return dir;
  }

  // Opens component `i` below `parent` as a folder, making it when it is missing. O_NOFOLLOW and
  // O_DIRECTORY refuse a link or a file standing where the folder should be.
  Fd descend(int parent, const std::string& name, const std::vector<std::string>& parts,
             std::size_t i) {
    const char* part = parts[i].c_str();
    if (::mkdirat(parent, part, 0700) == 0) {
      unpacked_.entries.push_back(join(parts, i + 1));
    } else if (errno != EEXIST) {
      throw_if_limit(errno, parent_);
      refuse_entry(name, "cannot create its folder: " + errno_text(), RefusalCause::kThisSystem);
    }
    Fd dir(::openat(parent, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        refuse_entry(name, "its path runs through something that is not a folder");
      }
      throw_if_limit(errno, parent_);
      refuse_entry(name, "cannot open its folder: " + errno_text(), RefusalCause::kThisSystem);
    }
    return dir;
  }

  static std::string join(const std::vector<std::string>& parts, std::size_t count) {
    return join_components(parts, count, '/');
  }

  int root_;
  std::string parent_;  // the folder that holds the unpack directory, for the limits' lines
  UnpackedPackage& unpacked_;
  const std::function<bool()>& cancelled_;
  ProgramChoice program_;
};

// A fresh directory of a unique name under `parent`, mode 0700, created in one step by mkdtemp,
// and its lock (stale_folders.h), taken at once: the package's `dir` and `lock`.
UnpackedPackage make_unpack_dir(const std::string& parent) {
  std::string pattern = parent + "/" + std::string(UNPACK_FOLDER_PREFIX) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw_if_limit(errno, parent);
    throw PackageError("cannot make the unpack directory under " + parent + ": " + errno_text(),
                       RefusalCause::kThisSystem);
  }
  UnpackedPackage made;
  try {
    made.lock = FolderLock::lock_new_folder(pattern);
  } catch (const std::system_error& e) {
    ::unlinkat(AT_FDCWD, (pattern + "/" + std::string(UNPACK_LOCK_NAME)).c_str(), 0);
    ::rmdir(pattern.c_str());
    throw_if_limit(e.code().value(), parent);
    throw PackageError(
        "cannot lock the unpack directory " + pattern + ": " + posix_error_text(e.code().value()),
        RefusalCause::kThisSystem);
  }
  made.dir = std::move(pattern);
  return made;
}

void unpack_into(UnpackedPackage& unpacked, const std::string& parent,
                 const PackageContents& contents, const std::function<bool()>& cancelled) {
  // The lock's descriptor is the folder's own: it takes no other.
  const int root = static_cast<int>(unpacked.lock->native());
  struct stat st;
  if (::fstat(root, &st) != 0) {
    throw_if_limit(errno, parent);
    throw PackageError("cannot open the unpack directory " + unpacked.dir + ": " + errno_text(),
                       RefusalCause::kThisSystem);
  }
  // mkdtemp promises both; a directory that is not ours alone must not receive the tool.
  if (!is_private_folder(st)) {
    throw PackageError("the unpack directory " + unpacked.dir + " is not private to this user",
                       RefusalCause::kThisSystem);
  }

  Extractor extract(root, parent, unpacked, cancelled);
  write_entries(contents, extract, cancelled);
}

// What a person without a terminal can do about an unpack folder that cannot be used.
const char* const kUnsafeFolderAdvice =
    "This computer's temporary folder cannot be used safely. Ask whoever looks after this "
    "computer, or start the package from a terminal with TMPDIR set to a folder of your own.";
const char* const kNoexecAdvice =
    "This computer does not let programs run from its temporary folder. Ask whoever looks after "
    "this computer, or start the package from a terminal with TMPDIR set to a folder in your home.";

// The folder a refusal offers instead of `refused`: the user's cache folder, or the home folder
// when the cache folder is what was refused.
std::string example_unpack_parent(const std::string& refused) {
  const auto normal = [](std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path).lexically_normal();
  };
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0' &&
      normal(refused) == normal(std::string(home) + "/.cache")) {
    return "TMPDIR=$HOME";
  }
  return "TMPDIR=$HOME/.cache";
}

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string default_unpack_parent() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string checked_unpack_parent(const std::string& parent) {
  const std::string example = example_unpack_parent(parent);
  const auto refuse = [&](const std::string& why) {
    throw PackageError("cannot unpack into " + parent + ": " + why,
                       "set TMPDIR to a folder of your own, for example " + example,
                       kUnsafeFolderAdvice, RefusalCause::kThisSystem);
  };
  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) refuse(errno_text());
  if (S_ISLNK(st.st_mode)) {
    refuse("it is a symbolic link, which could be pointed elsewhere during the run");
  }
  if (!S_ISDIR(st.st_mode)) refuse("it is not a folder");
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr),
                                                         &std::free);
  if (!real) refuse(errno_text());
  const std::string canonical = real.get();

  // The parent and every folder above it: whoever may rename one of them could put a folder of
  // their own in its place, with an esptool of their own in it.
  const uid_t me = ::geteuid();
  std::filesystem::path at = canonical;
  for (;;) {
    struct stat folder;
    if (::lstat(at.c_str(), &folder) != 0) refuse(errno_text());
    if (folder.st_uid != me && folder.st_uid != 0) {
      refuse(at.string() + " belongs to another user");
    }
    if (writable_by_others(folder) && (folder.st_mode & S_ISVTX) == 0) {
      refuse("others may write to " + at.string() + " and it has no sticky bit");
    }
    if (!at.has_relative_path()) break;
    at = at.parent_path();
  }

  struct statvfs fs;
  if (::statvfs(canonical.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
    throw PackageError("cannot unpack into " + parent +
                           ": its file system is mounted noexec, so the package's programs could "
                           "not start from there",
                       "set TMPDIR to a folder on another file system, for example " + example,
                       kNoexecAdvice, RefusalCause::kThisSystem);
  }
  return canonical;
}

std::optional<PackageContents> read_package(const std::string& package_path) {
  Fd package(::open(package_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (package.get() < 0) {
    throw_if_descriptor_limit(errno);
    throw PackageError("cannot read the package file " + package_path + ": " + errno_text());
  }
  struct stat st;
  if (::fstat(package.get(), &st) != 0) {
    throw PackageError("cannot read the package file " + package_path + ": " + errno_text());
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileSource whole(package.get(), 0);
  return read_contents(whole, static_cast<std::uint64_t>(st.st_size));
}

UnpackedPackage unpack_contents(const PackageContents& contents, const std::string& parent,
                                const std::function<bool()>& cancelled) {
  return unpack_or_remove(make_unpack_dir(parent), [&](UnpackedPackage& unpacked) {
    unpack_into(unpacked, parent, contents, cancelled);
  });
}

void remove_unpacked(const UnpackedPackage& unpacked) {
  // First, so that the removal may take its descriptor under a tight limit.
  if (unpacked.lock) unpacked.lock->release();
  remove_tree(unpacked.dir);
}

}  // namespace flash_migration
