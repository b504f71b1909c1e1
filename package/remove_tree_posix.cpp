#include "remove_tree_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace flash_migration {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down from the top: its name in the folder above, what it is (so that a
// folder opened again is known to be the same one) and, while it is open, its stream.
struct Level {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  DIR* dir = nullptr;
};

// A depth-first walk that keeps only the deepest few folders open. A folder given up to stay
// within the bound is opened again when the walk comes back up to it, through the ".." of the
// folder below it, and is known to be the same folder by its device and inode.
class Walk {
 public:
  explicit Walk(std::string top) : top_(std::move(top)) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (Level& level : levels_) close(level);
  }

  int run() {
    Level top{top_};
    levels_.push_back(top);
    if (!reopen(0)) return first_error_;
    while (!levels_.empty()) {
      const std::size_t at = levels_.size() - 1;
      if (!levels_[at].dir && !reopen(at)) return first_error_;
      if (step(at)) continue;  // went one level down
      // Everything the folder held that could go has gone; now the folder itself, from the one
      // above it.
      const std::string name = levels_[at].name;
      if (at > 0 && !levels_[at - 1].dir && !reopen_above(at)) return first_error_;
      close(levels_[at]);
      levels_.pop_back();
      if (levels_.empty()) {
        if (::rmdir(top_.c_str()) != 0 && errno != ENOENT) failed(errno);
      } else {
        if (::unlinkat(fd(levels_.size() - 1), name.c_str(), AT_REMOVEDIR) != 0 &&
            errno != ENOENT) {
          give_up(levels_.size() - 1, name, errno);
        }
      }
    }
    return first_error_;
  }

 private:
  int fd(std::size_t level) const { return ::dirfd(levels_[level].dir); }

  void close(Level& level) {
    if (!level.dir) return;
    ::closedir(level.dir);
    level.dir = nullptr;
    open_ -= 1;
  }

  void failed(int err) {
    if (first_error_ == 0) first_error_ = err;
  }

  // What could not be removed is passed over when its folder is read again.
  void give_up(std::size_t level, const std::string& name, int err) {
    failed(err);
    given_up_.emplace(levels_[level].dev, levels_[level].ino, name);
  }

  bool given_up(std::size_t level, const char* name) const {
    return given_up_.contains({levels_[level].dev, levels_[level].ino, name});
  }

  // Closes the shallowest open folder above `keep`, which must stay open; false when there is
  // none.
  bool evict_above(std::size_t keep) {
    for (std::size_t i = 0; i < keep; ++i) {
      if (levels_[i].dir) {
        close(levels_[i]);
        return true;
      }
    }
    return false;
  }

  // Opens `name` below the open folder `parent`, or the top itself by its path for kAbove, staying
  // within the bound; -1 with errno set when it cannot be opened.
  static constexpr std::size_t kAbove = static_cast<std::size_t>(-1);
  int open_below(std::size_t parent, const char* name) {
    const std::size_t keep = parent == kAbove ? 0 : parent;
    if (open_ >= REMOVE_TREE_MAX_DESCRIPTORS && !evict_above(keep)) {
      errno = EMFILE;
      return -1;
    }
    for (;;) {
      const int dir_fd = parent == kAbove ? AT_FDCWD : fd(parent);
      const int opened = ::openat(dir_fd, name, kOpenFlags);
      if (opened >= 0) return opened;
      // The process's own limit may be lower than the bound: make room from what is open above.
      if ((errno != EMFILE && errno != ENFILE) || !evict_above(keep)) return -1;
    }
  }

  // Gives level `at` a stream on `opened`, and checks that it is the folder that was there.
  bool adopt(std::size_t at, int opened) {
    struct stat st;
    if (::fstat(opened, &st) != 0) {
      failed(errno);
      ::close(opened);
      return false;
    }
    Level& level = levels_[at];
    if (level.ino == 0) {
      level.dev = st.st_dev;
      level.ino = st.st_ino;
    } else if (level.dev != st.st_dev || level.ino != st.st_ino) {
      // Another folder stands where ours stood: someone else is at work here, and what it holds
      // is not ours to remove.
      failed(ESTALE);
      ::close(opened);
      return false;
    }
    level.dir = ::fdopendir(opened);
    if (!level.dir) {
      failed(errno);
      ::close(opened);
      return false;
    }
    open_ += 1;
    return true;
  }

  // Opens the folder above the open level `at` again, through its "..": one step, however deep
  // the walk is. That it is the folder that was there is checked as for any other.
  bool reopen_above(std::size_t at) {
    if (open_ >= REMOVE_TREE_MAX_DESCRIPTORS) evict_above(at - 1);
    int opened = -1;
    for (;;) {
      opened = ::openat(fd(at), "..", kOpenFlags);
      if (opened >= 0) break;
      if ((errno != EMFILE && errno != ENFILE) || !evict_above(at - 1)) {
        failed(errno);
        return false;
      }
    }
    return adopt(at - 1, opened);
  }

  // Opens level `at` again, from the nearest open folder above it.
  bool reopen(std::size_t at) {
    std::size_t from = at;
    while (from > 0 && !levels_[from - 1].dir) from -= 1;
    for (std::size_t i = from; i <= at; ++i) {
      const int opened =
          i == 0 ? open_below(kAbove, top_.c_str()) : open_below(i - 1, levels_[i].name.c_str());
      if (opened < 0) {
        failed(errno);
        return false;
      }
      if (!adopt(i, opened)) return false;
    }
    return true;
  }

  // Removes what folder `at` holds, up to the first folder that is not empty, which it enters;
  // true when it went down, false when the folder has been read to its end.
  bool step(std::size_t at) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(levels_[at].dir);
      if (!entry) {
        if (errno != 0) failed(errno);
        return false;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (given_up(at, name)) continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd(at), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) give_up(at, name, errno);
          continue;
        }
        folder = S_ISDIR(st.st_mode);
      }
      if (!folder) {
        if (::unlinkat(fd(at), name, 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR) {
          give_up(at, name, errno);
          continue;
        }
      }
      if (::unlinkat(fd(at), name, AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      if (errno != ENOTEMPTY && errno != EEXIST) {
        give_up(at, name, errno);
        continue;
      }
      const std::string child = name;  // `entry` may not outlive a change to the streams
      const int opened = open_below(at, child.c_str());
      if (opened < 0) {
        give_up(at, child, errno);
        continue;
      }
      levels_.push_back(Level{child});
      if (!adopt(levels_.size() - 1, opened)) {
        levels_.pop_back();
        give_up(at, child, first_error_);
        continue;
      }
      return true;
    }
  }

  std::string top_;
  std::vector<Level> levels_;  // levels_[0] is the top
  int open_ = 0;
  int first_error_ = 0;
  std::set<std::tuple<dev_t, ino_t, std::string>> given_up_;
};

}  // namespace

int remove_tree(const std::string& path) {
  // An empty folder goes without a descriptor, whatever the process's limit.
  if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return 0;
  if (errno == ENOTDIR) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  if (errno != ENOTEMPTY && errno != EEXIST) return errno;
  return Walk(path).run();
}

}  // namespace flash_migration
