#include "remove_tree_posix.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

// Runs `body` in a child process that holds no descriptor but its standard streams and may open
// only `free` more; returns what `body` returned (its exit status), so that the limit never
// reaches the test's own process.
int with_free_descriptors(int free, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    const rlim_t limit = 3 + static_cast<rlim_t>(free);
    const struct rlimit lower = {limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lower) != 0) ::_exit(200);
    ::_exit(body());
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A chain of `depth` folders below `top`, with a file at the bottom and one halfway down.
void make_deep_tree(const std::string& top, int depth) {
  std::string at = top;
  for (int i = 0; i < depth; ++i) {
    at += "/d";
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << "level " << i << ": " << std::strerror(errno);
    if (i == depth / 2) write_file_with_mode(at + "/halfway.txt", "x", 0600);
  }
  write_file_with_mode(at + "/bottom.txt", "x", 0600);
}

TEST(RemoveTree, TakesEveryKindOfEntryAndFollowsNoLink) {
  TempDir dir;
  const std::string keep = dir.write_file("outside/keep.txt", "keep");
  const std::string top = dir.make_dir("top");
  dir.write_file("top/file.txt", "x");
  dir.write_file("top/a/b/c/deep.txt", "x");
  dir.make_dir("top/a/empty");
  write_file_with_mode(dir.at("top/a/no-access.txt"), "x", 0);
  fs::create_directory_symlink(dir.at("outside"), dir.at("top/a/b/folder-link"));
  fs::create_symlink(keep, dir.at("top/file-link"));
  fs::create_symlink(dir.at("nowhere"), dir.at("top/dangling"));
  ASSERT_EQ(::mkfifo(dir.at("top/a/fifo").c_str(), 0600), 0);

  EXPECT_EQ(remove_tree(top), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(read_file(keep), "keep");
  EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"outside/", "outside/keep.txt"}));
}

TEST(RemoveTree, TakesWhatStandsAtTheTopWhateverItIs) {
  static const struct {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> make;
  } cases[] = {
      {"nothing", [](const TempDir&, const std::string&) {}},
      {"a file", [](const TempDir& d, const std::string&) { d.write_file("top", "x"); }},
      {"an empty folder", [](const TempDir& d, const std::string&) { d.make_dir("top"); }},
      {"a link to a folder",
       [](const TempDir& d, const std::string& top) {
         fs::create_directory_symlink(d.at("outside"), top);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_file("outside/keep.txt", "keep");
    const std::string top = dir.at("top");
    c.make(dir, top);
    EXPECT_EQ(remove_tree(top), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
    EXPECT_EQ(list_tree(dir.path()), (std::vector<std::string>{"outside/", "outside/keep.txt"}));
  }
}

// A tree deeper than the descriptors the process may open goes all the same: with two free, the
// fewest a walk can do with, with the bound, and with a limit below the depth.
TEST(RemoveTree, ATreeDeeperThanTheDescriptorLimitGoes) {
  for (int free : {2, flash_migration::REMOVE_TREE_MAX_DESCRIPTORS, 1000}) {
    SCOPED_TRACE(free);
    TempDir dir;
    const std::string top = dir.make_dir("top");
    make_deep_tree(top, 1100);
    EXPECT_EQ(with_free_descriptors(free, [&] { return remove_tree(top); }), 0);
    EXPECT_FALSE(fs::exists(top));
  }
}

// With no descriptor free, an empty folder still goes; a full one stays, and the limit is named.
TEST(RemoveTree, AnEmptyFolderGoesWithNoDescriptorFree) {
  TempDir dir;
  const std::string empty = dir.make_dir("empty");
  const std::string full = dir.make_dir("full");
  dir.write_file("full/file.txt", "x");
  EXPECT_EQ(with_free_descriptors(0, [&] { return remove_tree(empty); }), 0);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(with_free_descriptors(0, [&] { return remove_tree(full); }), EMFILE);
  EXPECT_EQ(read_file(dir.at("full/file.txt")), "x");
}

}  // namespace
}  // namespace flash_migration::testing
