// remove_tree() watched from inside: this program is linked with the C library's openat, close and
// closedir renamed to the wrappers below (-Wl,--wrap), so that a test counts the descriptors the
// walk holds at once, and can change the tree at the moment the walk opens a given folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "remove_tree_posix.h"
#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace {

// What the wrappers see while a test watches; nothing is counted otherwise.
bool watching = false;
std::set<int> open_now;  // descriptors the walk opened and has not closed
std::size_t most_open = 0;
// Called once, just after the walk has opened a folder of this name.
std::string act_on;
std::function<void()> act;

}  // namespace

extern "C" {

int __real_openat(int dir, const char* path, int flags, ...);
int __real_close(int fd);
int __real_closedir(DIR* dir);

int __wrap_openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  const int fd = __real_openat(dir, path, flags, mode);
  if (watching && fd >= 0) {
    open_now.insert(fd);
    most_open = std::max(most_open, open_now.size());
    if (act && act_on == path) {
      const int saved = errno;
      std::function<void()> once = std::move(act);
      act = nullptr;
      once();
      errno = saved;
    }
  }
  return fd;
}

int __wrap_close(int fd) {
  if (watching) open_now.erase(fd);
  return __real_close(fd);
}

int __wrap_closedir(DIR* dir) {
  if (watching) open_now.erase(::dirfd(dir));
  return __real_closedir(dir);
}

}  // extern "C"

namespace flash_migration::testing {
namespace {

// remove_tree(top) with every descriptor it opens counted; the most it held at once.
int watched_remove(const std::string& top) {
  open_now.clear();
  most_open = 0;
  watching = true;
  const int result = remove_tree(top);
  watching = false;
  EXPECT_EQ(open_now, std::set<int>{}) << "descriptors left open";
  return result;
}

// A chain of folders l1/l2/.../l<depth> below `top`, with a file in each.
void make_chain(const std::string& top, int depth) {
  std::string at = top;
  for (int i = 1; i <= depth; ++i) {
    at += "/l" + std::to_string(i);
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << at << ": " << std::strerror(errno);
    write_file_with_mode(at + "/file", "x", 0600);
  }
}

// However deep or wide the tree, the walk never holds more descriptors than its bound, with no
// limit of the process's to keep it there.
TEST(RemoveTreeWalk, NeverHoldsMoreDescriptorsThanItsBound) {
  static const struct {
    const char* what;
    int depth;
    int branches;  // folders beside the chain at each of its first levels, each a chain itself
  } cases[] = {
      {"a chain 300 deep", 300, 0},
      {"a chain 40 deep with a branch 40 deep at each of its levels", 40, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = dir.make_dir("top");
    make_chain(top, c.depth);
    std::string at = top;
    for (int i = 1; i <= c.branches; ++i) {
      at += "/l" + std::to_string(i);
      const std::string branch = at + "/b";
      ASSERT_EQ(::mkdir(branch.c_str(), 0700), 0);
      make_chain(branch, c.depth);
    }
    EXPECT_EQ(watched_remove(top), 0);
    EXPECT_FALSE(fs::exists(top));
    EXPECT_GT(most_open, 1u);
    EXPECT_LE(most_open, static_cast<std::size_t>(REMOVE_TREE_MAX_DESCRIPTORS));
  }
}

// Someone swaps a folder of the tree for another while the walk is deep inside it: the walk,
// coming back up through "..", finds a folder that is not the one it left (by device and inode),
// stops there and says so, and what lies outside the tree, where the moved folder now is and in
// the folder put in its place, stays.
TEST(RemoveTreeWalk, AFolderSwappedWhileTheWalkIsInsideItIsNoticedAndWhatIsOutsideStays) {
  TempDir dir;
  const std::string top = dir.make_dir("top");
  make_chain(top, 40);
  const std::string elsewhere = dir.make_dir("elsewhere");
  dir.write_file("elsewhere/keep.txt", "keep");
  act_on = "l30";  // far below the bound: the folders near the top are no longer open
  act = [&] {
    ASSERT_EQ(::rename((top + "/l1/l2").c_str(), (elsewhere + "/moved").c_str()), 0);
    ASSERT_EQ(::mkdir((top + "/l1/l2").c_str(), 0700), 0);
    write_file_with_mode(top + "/l1/l2/theirs.txt", "theirs", 0600);
  };
  EXPECT_EQ(watched_remove(top), ESTALE);
  EXPECT_EQ(act, nullptr) << "the walk never opened l30";
  EXPECT_EQ(read_file(elsewhere + "/keep.txt"), "keep");
  EXPECT_EQ(read_file(top + "/l1/l2/theirs.txt"), "theirs");
}

}  // namespace
}  // namespace flash_migration::testing
