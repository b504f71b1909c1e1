#include "folder_users.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"
#include "test_package.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

// A child of this test that does `setup` and then runs `program` (a system one, or a copy), or, for
// an empty program, waits as it is. Ready once its setup is done and any exec has happened; ended
// and reaped when it goes.
class Child {
 public:
  Child(const std::function<void()>& setup, const std::string& program) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      setup();
      if (!program.empty()) {
        const char* argv[] = {program.c_str(), "600", nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
      }
      ::close(ready[1]);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    // The end of the pipe closes with the exec, or once the child waits as it is.
    char byte;
    while (::read(ready[0], &byte, 1) > 0) {
    }
    ::close(ready[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Each way a process can run from the folder keeps it; a process that runs only the system's
// files, or is ended, does not; nor does a folder whose name only begins like it.
TEST(FolderUsers, TellsAProcessThatRunsFromTheFolderFromOneThatDoesNot) {
  TempDir root;
  const std::string dir = root.make_dir("flash_migration-abc");
  const std::string sibling = root.make_dir("flash_migration-abcd");
  const std::string file = root.write_file("flash_migration-abc/esptool", "data");
  fs::copy_file("/bin/sleep", dir + "/sleep");
  fs::permissions(dir + "/sleep", fs::perms::owner_all);
  const std::string elsewhere = root.make_dir("elsewhere");
  auto in = [](const std::string& folder) {
    return [folder] {
      if (::chdir(folder.c_str()) != 0) ::_exit(120);
    };
  };
  static const struct {
    const char* what;
    std::function<void()> setup;
    std::string program;
    bool uses;
  } cases[] = {
      {"a system program working elsewhere", in(elsewhere), "/bin/sleep", false},
      {"a system program working in the folder", in(dir), "/bin/sleep", true},
      {"a system program working in a folder whose name begins the same", in(sibling), "/bin/sleep",
       false},
      {"a system program with a file of the folder open",
       [&] {
         in(elsewhere)();
         if (::open(file.c_str(), O_RDONLY) < 0) ::_exit(121);
       },
       "/bin/sleep", true},
      {"the folder's own program", in(elsewhere), dir + "/sleep", true},
      {"a process with a file of the folder mapped, its descriptor closed",
       [&] {
         in(elsewhere)();
         const int fd = ::open(file.c_str(), O_RDONLY);
         if (fd < 0 || ::mmap(nullptr, 4, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED)
           ::_exit(122);
         ::close(fd);
       },
       "", true},
      // Two levels down, as a daemon leaves it: the child that started it waits elsewhere.
      {"a grandchild working in the folder",
       [&] {
         in(elsewhere)();
         ::setpgid(0, 0);  // the grandchild goes with the child's group
         int exec[2];
         if (::pipe2(exec, O_CLOEXEC) != 0) ::_exit(123);
         if (::fork() == 0) {
           in(dir)();
           const char* argv[] = {"/bin/sleep", "600", nullptr};
           ::execv(argv[0], const_cast<char* const*>(argv));
           ::_exit(127);
         }
         ::close(exec[1]);
         char byte;
         while (::read(exec[0], &byte, 1) > 0) {
         }
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.setup, c.program);
    EXPECT_EQ(descendant_uses_folder(::getpid(), dir), c.uses);
    ::kill(-child.pid(), SIGKILL);  // a grandchild, where there is one
  }
}

// The launcher itself is not among the processes asked about, and a process that has ended uses
// nothing even before it is reaped.
TEST(FolderUsers, NeitherTheAncestorNorAnEndedChildCounts) {
  TempDir root;
  const std::string dir = root.make_dir("flash_migration-abc");
  fs::copy_file("/bin/sleep", dir + "/sleep");
  fs::permissions(dir + "/sleep", fs::perms::owner_all);
  const int own = ::open((dir + "/sleep").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  EXPECT_FALSE(descendant_uses_folder(::getpid(), dir));
  ::close(own);

  const pid_t child = ::fork();
  if (child == 0) {
    const char* argv[] = {"sleep", "600", nullptr};
    ::execv((dir + "/sleep").c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  // Its exec gives nothing to wait on.
  EXPECT_TRUE(wait_until([&] { return descendant_uses_folder(::getpid(), dir); }, 30s));
  ::kill(child, SIGKILL);
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, child, &ended, WEXITED | WNOWAIT), 0);  // a zombie now
  EXPECT_FALSE(descendant_uses_folder(::getpid(), dir));
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace flash_migration::testing
