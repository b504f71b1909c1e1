// The answers a launcher's link gives in place of the C library calls newer than glibc 2.17
// (package/glibc_floor_linux.cpp): this program is linked the same way, so every call below goes
// through them, and each must do what the call it replaces does. Run here against the build's
// glibc, and on Debian 11's by the debootstrap tests.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace flash_migration::testing {
namespace {

// Set by a constructor of this executable's own, which only runs when the start of the program
// hands the C library a way to run them.
bool constructed = false;
struct MarksConstruction {
  MarksConstruction() { constructed = true; }
} marks_construction;

TEST(GlibcFloor, RunsTheExecutablesOwnConstructors) { EXPECT_TRUE(constructed); }

// What the kernel says of `path`, without the C library's stat calls.
struct stat kernel_stat(int dir, const char* path, int flags) {
  struct stat st {};
  EXPECT_EQ(syscall(SYS_newfstatat, dir, path, &st, flags), 0) << path;
  return st;
}

void expect_same(const struct stat& got, const struct stat& want, const char* what) {
  EXPECT_EQ(got.st_dev, want.st_dev) << what;
  EXPECT_EQ(got.st_ino, want.st_ino) << what;
  EXPECT_EQ(got.st_mode, want.st_mode) << what;
  EXPECT_EQ(got.st_size, want.st_size) << what;
  EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec) << what;
}

TEST(GlibcFloor, StatCallsSeeWhatTheKernelSees) {
  char folder[] = "/tmp/fm-floor-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/file";
  const std::string link = std::string(folder) + "/link";
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "twelve bytes", 12), 12);
  ASSERT_EQ(symlink("file", link.c_str()), 0);

  const struct stat of_file = kernel_stat(AT_FDCWD, file.c_str(), 0);
  const struct stat of_link = kernel_stat(AT_FDCWD, link.c_str(), AT_SYMLINK_NOFOLLOW);
  ASSERT_EQ(of_file.st_size, 12);
  ASSERT_TRUE(S_ISLNK(of_link.st_mode));

  struct stat st {};
  ASSERT_EQ(stat(link.c_str(), &st), 0);
  expect_same(st, of_file, "stat follows the link");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  expect_same(st, of_link, "lstat stays on the link");
  ASSERT_EQ(fstat(fd, &st), 0);
  expect_same(st, of_file, "fstat");
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(fstatat(dir, "link", &st, AT_SYMLINK_NOFOLLOW), 0);
  expect_same(st, of_link, "fstatat without following");
  ASSERT_EQ(fstatat(dir, "link", &st, 0), 0);
  expect_same(st, of_file, "fstatat following");
  errno = 0;
  EXPECT_EQ(stat((std::string(folder) + "/missing").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);

  close(dir);
  close(fd);
  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(folder);
}

TEST(GlibcFloor, RandomnessFillsWhatIsAskedAndRefusesMoreThanGetentropyMay) {
  unsigned char a[256] = {};
  unsigned char b[256] = {};
  ASSERT_EQ(getentropy(a, sizeof a), 0);
  ASSERT_EQ(getentropy(b, sizeof b), 0);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
  unsigned char too_much[257];
  errno = 0;
  EXPECT_EQ(getentropy(too_much, sizeof too_much), -1);
  EXPECT_EQ(errno, EIO);

  // The C++ runtime's random_device takes its numbers from these calls.
  std::random_device device;
  std::set<unsigned> seen;
  for (int i = 0; i < 16; ++i) seen.insert(device());
  EXPECT_GT(seen.size(), 8u);
  std::set<std::uint32_t> drawn;
  for (int i = 0; i < 16; ++i) drawn.insert(arc4random());
  EXPECT_GT(drawn.size(), 8u);
}

// Whether `done` comes true within ten seconds. (The shared helpers' wait_until would bring their
// library, and its calls, into a program that must stay within glibc 2.17.)
template <typename Done>
bool wait_for(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

[[gnu::noinline]] void throw_from_deep(int depth) {
  if (depth == 0) throw std::runtime_error("from the bottom");
  throw_from_deep(depth - 1);
}

TEST(GlibcFloor, ExceptionsUnwindThroughTheExecutableAndTheCLibrary) {
  // The unwinder looks each frame's address up: frames of this executable, and one of the C
  // library's qsort between them.
  EXPECT_THROW(throw_from_deep(20), std::runtime_error);
  int values[] = {3, 1, 2};
  EXPECT_THROW(qsort(values, 3, sizeof(int),
                     [](const void*, const void*) -> int { throw std::logic_error("compare"); }),
               std::logic_error);
}

TEST(GlibcFloor, ThreadsStartAndEnd) {
  // The C++ runtime starts its threads through the C library's calls.
  std::atomic<int> ran{0};
  std::thread joined([&] { ran += 1; });
  joined.join();
  EXPECT_EQ(ran.load(), 1);
  std::atomic<bool> detached_ran{false};
  std::thread([&] { detached_ran = true; }).detach();
  EXPECT_TRUE(wait_for([&] { return detached_ran.load(); }));
}

TEST(GlibcFloor, ThreadAndLoaderCallsWork) {
  static int runs = 0;
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  for (int i = 0; i < 3; ++i) pthread_once(&once, [] { ++runs; });
  EXPECT_EQ(runs, 1);

  sigset_t blocked, before, now;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &now), 0);
  EXPECT_EQ(sigismember(&now, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&before, SIGUSR2), 0);

  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(libc, nullptr) << dlerror();
  auto own_pid = reinterpret_cast<pid_t (*)()>(dlsym(libc, "getpid"));
  ASSERT_NE(own_pid, nullptr);
  EXPECT_EQ(own_pid(), getpid());
  struct link_map* map = nullptr;
  ASSERT_EQ(dlinfo(libc, RTLD_DI_LINKMAP, &map), 0) << dlerror();
  ASSERT_NE(map, nullptr);
  EXPECT_NE(std::string(map->l_name).find("libc.so.6"), std::string::npos) << map->l_name;
  EXPECT_EQ(dlclose(libc), 0);
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "no_such_symbol_anywhere"), nullptr);
  EXPECT_NE(dlerror(), nullptr);
}

}  // namespace
}  // namespace flash_migration::testing
