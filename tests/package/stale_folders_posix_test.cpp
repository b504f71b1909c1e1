// The sweep of unpack folders that earlier starts left behind, on hand-made folders in a parent of
// the test's own: it removes one of ours whose lock nobody holds, and keeps everything else: a
// locked one, one without the mark, one that is not private or not this user's, one of another
// shape, and links in either place; and the lock an unpack takes, held while its UnpackedPackage
// lives, keeps that folder until it is let go.
#include "stale_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tar_pieces.h"
#include "temp_dir.h"
#include "test_package.h"
#include "unpack.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {
namespace {

const std::string kMark(UNPACK_LOCK_NAME);
constexpr uid_t kNobody = 65534;

// An unpack folder as a launcher leaves it: private, with its mark and a file of the package.
void make_unpack_folder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  write_file_with_mode(path + "/" + kMark, "", 0600);
  write_file_with_mode(path + "/esptool", "#tool", 0700);
}

class StaleFoldersTest : public ::testing::Test {
 protected:
  std::string parent() const { return dir_.at("tmp"); }
  std::string at(const std::string& name) const { return parent() + "/" + name; }
  void SetUp() override { dir_.make_dir("tmp"); }

  TempDir dir_;
};

TEST_F(StaleFoldersTest, SweepsOnlyAnUnlockedPrivateFolderOfOursThatCarriesTheMark) {
  const bool root = ::geteuid() == 0;
  int held = -1;
  static const struct {
    const char* what;
    const char* name;
    std::function<void(const std::string& path, int& held)> make;
    bool swept;
    bool needs_root = false;
  } cases[] = {
      {"a folder of ours that nobody holds", "flash_migration-a1B2c3",
       [](const std::string& p, int&) { make_unpack_folder(p); }, true},
      {"one whose lock is held", "flash_migration-heLd01",
       [](const std::string& p, int& fd) {
         make_unpack_folder(p);
         fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_EQ(::flock(fd, LOCK_SH), 0);
       },
       false},
      {"one without the mark", "flash_migration-noMark",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         fs::remove(p + "/" + kMark);
       },
       false},
      {"one that others may read", "flash_migration-open01",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         ::chmod(p.c_str(), 0755);
       },
       false},
      {"one whose mark is a FIFO", "flash_migration-fifo01",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         fs::remove(p + "/" + kMark);
         ASSERT_EQ(::mkfifo((p + "/" + kMark).c_str(), 0600), 0);
       },
       false},
      {"one whose mark is a link", "flash_migration-link01",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         fs::remove(p + "/" + kMark);
         fs::create_symlink("esptool", p + "/" + kMark);
       },
       false},
      {"a link of our name to a stale folder elsewhere", "flash_migration-link02",
       [](const std::string& p, int&) {
         make_unpack_folder(p + ".target");
         fs::create_symlink(p + ".target", p);
       },
       false},
      {"a file of our name", "flash_migration-file01",
       [](const std::string& p, int&) { write_file_with_mode(p, "x", 0600); }, false},
      {"a name one letter short", "flash_migration-short",
       [](const std::string& p, int&) { make_unpack_folder(p); }, false},
      {"a name one letter long", "flash_migration-longer1",
       [](const std::string& p, int&) { make_unpack_folder(p); }, false},
      {"a name with a character mkdtemp never writes", "flash_migration-ab_c12",
       [](const std::string& p, int&) { make_unpack_folder(p); }, false},
      {"another program's name", "flash_migratioN-a1b2c3",
       [](const std::string& p, int&) { make_unpack_folder(p); }, false},
      {"another user's folder", "flash_migration-other1",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
       },
       false, true},
      {"one whose mark is another user's", "flash_migration-other2",
       [](const std::string& p, int&) {
         make_unpack_folder(p);
         ASSERT_EQ(::chown((p + "/" + kMark).c_str(), kNobody, kNobody), 0);
       },
       false, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    int fd = -1;
    c.make(at(c.name), fd);
    if (fd >= 0) held = fd;
    if (c.swept) expected.push_back(at(c.name));
  }
  if (!root) std::cout << "not as root: other users' folders are not tried\n";

  EXPECT_EQ(sweep_stale_folders(parent()), expected);
  for (const auto& c : cases) {
    if (c.needs_root && !root) continue;
    SCOPED_TRACE(c.what);
    std::error_code ec;
    EXPECT_EQ(fs::exists(fs::symlink_status(at(c.name), ec)), !c.swept);
  }
  // What a link of our name pointed to is untouched.
  EXPECT_TRUE(fs::exists(at("flash_migration-link02.target/esptool")));
  ::close(held);
  // Let go, the held one is stale now.
  EXPECT_EQ(sweep_stale_folders(parent()), std::vector<std::string>{at("flash_migration-heLd01")});
}

// The folder an unpack makes, as the launcher holds it while its program runs, and as a killed
// launcher leaves it once its program has ended too.
TEST_F(StaleFoldersTest, AnUnpackedFolderIsKeptWhileItsLockIsHeldAndSweptOnceLetGo) {
  const std::string package = dir_.at("package");
  write_file_with_mode(package, make_package("\x7f"
                                             "ELF bytes in front\n",
                                             make_tar({file("esptool", "#tool", 0755)}), 1));
  std::optional<UnpackedPackage> unpacked = unpack_package(package, parent());
  ASSERT_TRUE(unpacked.has_value());
  struct stat mark {};
  ASSERT_EQ(::lstat((unpacked->dir + "/" + kMark).c_str(), &mark), 0);
  EXPECT_TRUE(S_ISREG(mark.st_mode));
  EXPECT_EQ(mark.st_mode & 07777, 0600u);
  // Not in what the package made: the program does not take it for one of its files.
  EXPECT_EQ(unpacked->entries, std::vector<std::string>{"esptool"});

  EXPECT_EQ(sweep_stale_folders(parent()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(unpacked->dir + "/esptool"));
  // What a launcher killed after its program ended leaves: the folder, locked by nobody.
  unpacked->lock->release();
  EXPECT_EQ(sweep_stale_folders(parent()), std::vector<std::string>{unpacked->dir});
  EXPECT_EQ(list_tree(parent()), std::vector<std::string>{});
}

// The program inherits the lock by the descriptor the variable names, and nothing else of the
// launcher's environment by that name.
TEST(FolderLock, TheProgramsEnvironmentNamesTheLockOnce) {
  const TempDir dir;
  std::unique_ptr<FolderLock> lock = FolderLock::lock_new_folder(dir.path());
  ASSERT_NE(lock, nullptr);
  const int flags = ::fcntl(static_cast<int>(lock->native()), F_GETFD);
  EXPECT_EQ(flags & FD_CLOEXEC, 0) << "the program would not inherit it";
  std::vector<std::string> env = {"A=1", std::string(LOCK_VARIABLE) + "=99", "B=2"};
  name_lock_for_program(lock.get(), env);
  EXPECT_EQ(env,
            (std::vector<std::string>{
                "A=1", "B=2", std::string(LOCK_VARIABLE) + "=" + std::to_string(lock->native())}));
  name_lock_for_program(nullptr, env);
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "B=2"}));
  lock->release();
}

}  // namespace
}  // namespace flash_migration::testing
