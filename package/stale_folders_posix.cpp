#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "posix_descriptor.h"
#include "private_folder_posix.h"
#include "remove_tree_posix.h"
#include "stale_folders.h"

namespace flash_migration {
namespace {

const std::string kLockName(UNPACK_LOCK_NAME);

// Sweeps `name` in the folder `parent_fd` (`parent` by name) when it is a stale unpack folder.
bool sweep_one(int parent_fd, const std::string& parent, const std::string& name) {
  const Fd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !is_private_folder(st)) return false;
  // The mark of a launcher that locks its folder; O_NONBLOCK: a FIFO in its place must not hold
  // the start.
  const Fd mark(
      ::openat(dir.get(), kLockName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat mark_st;
  if (mark.get() < 0 || ::fstat(mark.get(), &mark_st) != 0 || !S_ISREG(mark_st.st_mode) ||
      mark_st.st_uid != ::geteuid()) {
    return false;
  }
  // Taken, the folder is ours until closed: neither its launcher nor its program runs.
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return remove_tree(parent + "/" + name) == 0;
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_unpack_folder_name(std::string_view name) {
  if (!name.starts_with(UNPACK_FOLDER_PREFIX) || name.size() != UNPACK_FOLDER_PREFIX.size() + 6)
    return false;
  for (const char c : name.substr(UNPACK_FOLDER_PREFIX.size())) {
    if (!is_name_character(c)) return false;
  }
  return true;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

std::unique_ptr<FolderLock> FolderLock::lock_new_folder(const std::string& dir) {
  // Not close-on-exec: the program inherits it.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  std::unique_ptr<FolderLock> lock(new FolderLock(fd));
  // A file system without locks: no mark, and so no sweep ever takes the folder, which serves
  // all the same.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return lock;
  // Marked only once locked: a sweep passes over a folder without the mark, so no start sweeps
  // one whose launcher has not locked it yet.
  const int mark =
      ::openat(fd, kLockName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (mark < 0) throw std::system_error(errno, std::generic_category());
  ::close(mark);
  return lock;
}

void name_lock_for_program(const FolderLock* lock, std::vector<std::string>& environment) {
  const std::string prefix = std::string(LOCK_VARIABLE) + "=";
  std::erase_if(environment, [&](const std::string& e) { return e.starts_with(prefix); });
  if (lock != nullptr && lock->native() >= 0) {
    environment.push_back(prefix + std::to_string(lock->native()));
  }
}

std::vector<std::string> sweep_stale_folders(const std::string& parent) noexcept {
  std::vector<std::string> swept;
  try {
    const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent_fd < 0) return swept;
    DIR* listing = ::fdopendir(parent_fd);
    if (listing == nullptr) {
      ::close(parent_fd);
      return swept;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      if (is_unpack_folder_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) {
      if (sweep_one(parent_fd, parent, name)) swept.push_back(parent + "/" + name);
    }
    ::closedir(listing);
  } catch (...) {
    // Out of memory: what is left waits for the next start.
  }
  return swept;
}

}  // namespace flash_migration
