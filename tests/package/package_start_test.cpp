#include "package_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "built_programs.h"
#include "handoff.h"
#include "package_start_internal.h"
#include "run_program.h"
#include "temp_dir.h"
#include "unpack.h"

namespace flash_migration::testing {
namespace {

using flash_migration::decode_handoff;
using flash_migration::encode_handoff;
using flash_migration::Handoff;
using flash_migration::HANDOFF_VARIABLE;

TEST(Handoff, ReadsBackWhatWasWrittenWhateverThePathsHold) {
  static const Handoff cases[] = {
      {"/home/tech/Downloads", "/tmp/flash_migration-a1B2c3"},
      {"/media/usb stick/new\nline", "/tmp/x\ty"},
      {"C:\\Users\\Tech\\Desktop", "C:\\Users\\Tech\\AppData\\Local\\Temp\\fm-1"},
  };
  for (const Handoff& h : cases) {
    SCOPED_TRACE(h.app_dir);
    EXPECT_EQ(decode_handoff(encode_handoff(h)), std::optional<Handoff>(h));
  }
}

TEST(Handoff, RefusesAnythingElse) {
  const std::string good = encode_handoff({"/a", "/b"});
  static const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),
      good + "x",
      good + std::string(1, '\0'),
      "flash_migration package 2\n/a" + std::string(1, '\0') + "/b" + std::string(1, '\0'),
      "flash_migration package 1\n" + std::string(1, '\0') + "/b" + std::string(1, '\0'),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(decode_handoff(bytes), std::nullopt);
  }
}

// What a program makes of a handoff it cannot trust. The accepted case needs a real package and
// is run end to end in the packaged programs' tests.
class PackageStartTest : public ::testing::Test {
 protected:
  ~PackageStartTest() override { ::unsetenv(HANDOFF_VARIABLE); }

  // A pipe holding `message`, its reading end left open for the program to take.
  int pipe_with(const std::string& message) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], message.data(), message.size()),
              static_cast<ssize_t>(message.size()));
    ::close(fds[1]);
    return fds[0];
  }

  TempDir dir_;
};

TEST_F(PackageStartTest, WithoutTheVariableTheProgramIsPlain) {
  ::unsetenv(HANDOFF_VARIABLE);
  const flash_migration::PackageStart start = flash_migration::take_package_start();
  EXPECT_FALSE(start.packaged);
  EXPECT_EQ(start.refusal, "");
}

// Without a launcher, where the program's own file lies decides: only the .deb's own folder makes
// it an installed build, which runs the esptool found there instead of the one on PATH.
TEST(UnlaunchedStart, OnlyTheInstalledFolderItselfMakesAnInstalledBuild) {
  const std::string installed = flash_migration::INSTALLED_DIR;
  static const struct {
    std::string executable;
    bool installed;
  } cases[] = {
      {installed + "/flash_migration", true},
      {installed + "/flash_migration_gui", true},
      {installed + "/lib/flash_migration", false},
      {installed + "-old/flash_migration", false},
      {installed, false},
      {"/usr/local/lib/flash-migration/flash_migration", false},
      {"/home/tech/build/release/console/flash_migration", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    const flash_migration::PackageStart start = flash_migration::unlaunched_start(c.executable);
    EXPECT_EQ(start.installed_dir, c.installed ? installed : "");
    EXPECT_FALSE(start.packaged);
    EXPECT_EQ(start.refusal, "");
  }
}

TEST_F(PackageStartTest, RefusesAHandoffItCannotTrustAndTakesTheVariableAway) {
  const std::string file = dir_.write_file("message", encode_handoff({"/a", dir_.path()}));
  const int file_fd = ::open(file.c_str(), O_RDONLY);
  const std::string prefix = "this program was started as part of a package, but ";
  const std::string suffix = "; start the package file itself";
  const struct {
    std::string value;
    std::string why;
  } cases[] = {
      {"seven", "FLASH_MIGRATION_PACKAGE_FD does not name a descriptor"},
      {"1", "FLASH_MIGRATION_PACKAGE_FD does not name a descriptor"},
      {"", "FLASH_MIGRATION_PACKAGE_FD does not name a descriptor"},
      {std::to_string(file_fd), "FLASH_MIGRATION_PACKAGE_FD does not name the launcher's pipe"},
      {"999", "FLASH_MIGRATION_PACKAGE_FD does not name the launcher's pipe"},
      {std::to_string(pipe_with("not a message")), "its launcher's message cannot be read"},
      // Everything right but the place: this test program does not lie in that directory.
      {std::to_string(pipe_with(encode_handoff({"/a", dir_.path()}))),
       "it does not lie in the package's unpack directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(::setenv(HANDOFF_VARIABLE, c.value.c_str(), 1), 0);
    const flash_migration::PackageStart start = flash_migration::take_package_start();
    EXPECT_FALSE(start.packaged);
    EXPECT_EQ(start.refusal, prefix + c.why + suffix);
    EXPECT_EQ(std::getenv(HANDOFF_VARIABLE), nullptr);
  }
  ::close(file_fd);
}

// A program in the runtime folder of an unpack directory, as its launcher starts it, with a
// message that names that directory: it takes the handoff only when the directory is its own and
// closed to everyone else, since whoever else may enter it could read or swap what it holds. The
// console program shows it: it answers --version only after its package start is accepted.
TEST_F(PackageStartTest, TheUnpackDirectoryMustBePrivateToThisUser) {
  namespace fs = std::filesystem;
  const struct {
    const char* label;
    fs::perms mode;
    bool ours;
    bool accepted;
  } cases[] = {
      {"ours and private", fs::perms::owner_all, true, true},
      {"others may enter and read", static_cast<fs::perms>(0755), true, false},
      {"everyone may write", fs::perms::all, true, false},
      {"the group may enter", static_cast<fs::perms>(0710), true, false},
      {"private, but another user's", fs::perms::owner_all, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (!c.ours && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a folder away needs the administrator\n", c.label);
      continue;
    }
    TempDir root;
    const std::string bundle = root.make_dir("unpacked");
    const std::string runtime = bundle + "/" + std::string(flash_migration::RUNTIME_FOLDER);
    fs::create_directory(runtime);
    const std::string program = runtime + "/flash_migration";
    fs::copy_file(console_program(), program);
    fs::permissions(bundle, c.mode);
    if (!c.ours) {
      ASSERT_EQ(::chown(bundle.c_str(), 65534, 65534), 0);
    }
    const int fd = pipe_with(encode_handoff({root.path(), bundle}));
    const RunResult r = run_program(
        {.argv = {program, "--version"}, .env = {{HANDOFF_VARIABLE, std::to_string(fd)}}});
    ::close(fd);
    if (c.accepted) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out.starts_with("flash_migration ")) << r.out;
    } else {
      EXPECT_EQ(r.err,
                "flash_migration: this program was started as part of a package, but the "
                "package's unpack directory is not private to this user; start the package file "
                "itself\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
}  // namespace flash_migration::testing
