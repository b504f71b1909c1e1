// The package start on POSIX, beside the cases every platform shares (package_start_cases.h):
// there taken in this very process, with descriptors of its own; here also the unpack directory's
// modes and owner, and INSTALLED_DIR.
#include "package_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "built_programs.h"
#include "handoff.h"
#include "package_start_cases.h"
#include "package_start_internal.h"
#include "run_program.h"
#include "scoped_variable.h"
#include "temp_dir.h"
#include "unpack.h"

namespace flash_migration::testing {
namespace {

using flash_migration::encode_handoff;
using flash_migration::HANDOFF_VARIABLE;

// A pipe holding `message`, its reading end left open for the program to take.
int pipe_with(const std::string& message) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ::close(fds[1]);
  return fds[0];
}

// The value of `name` in this process's environment, nullopt where it is not set.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Whether each of the standard streams is open.
std::array<bool, 3> open_streams() {
  std::array<bool, 3> open{};
  for (int fd = 0; fd < 3; ++fd) open[fd] = ::fcntl(fd, F_GETFD) != -1;
  return open;
}

}  // namespace

const std::string_view kHandoffKind = "descriptor";

// In this very process: the test program lies in no unpack directory.
SeenStart start_handed(Handed handed) {
  const TempDir dir;
  const std::string message = encode_handoff({"/a", dir.path()});
  std::optional<std::string> value;
  int refused_unread = -1;  // a descriptor the start leaves open, closed here afterwards
  // What is a word alone; the rest is something this process holds.
  static const std::map<Handed, std::string> words = {{Handed::kNotANumber, "seven"},
                                                      {Handed::kEmpty, ""},
                                                      {Handed::kNothingHeld, "999"},
                                                      {Handed::kOwnStandardStream, "1"}};
  if (const auto word = words.find(handed); word != words.end()) {
    value = word->second;
  } else if (handed == Handed::kNumberAndMore || handed == Handed::kFile) {
    refused_unread = handed == Handed::kFile
                         ? ::open(dir.write_file("message", message).c_str(), O_RDONLY)
                         : pipe_with(message);
    value = std::to_string(refused_unread) + (handed == Handed::kFile ? "" : "x");
  } else if (handed != Handed::kNoVariable) {
    // Read by the start, which closes it.
    value =
        std::to_string(pipe_with(handed == Handed::kUnreadableMessage ? "not a message" : message));
  }
  // For this start alone: the test program's own value comes back once the start is read.
  const ScopedVariable handed_down(HANDOFF_VARIABLE, value);
  EXPECT_EQ(variable(HANDOFF_VARIABLE), value);
  const std::array<bool, 3> streams = open_streams();
  const flash_migration::PackageStart start = flash_migration::take_package_start();
  const SeenStart seen{start.packaged, start.refusal, variable(HANDOFF_VARIABLE) == std::nullopt,
                       open_streams() == streams};
  if (refused_unread >= 0) ::close(refused_unread);
  return seen;
}

namespace {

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

// A program in the runtime folder of an unpack directory, as its launcher starts it, with a
// message that names that directory: it takes the handoff only when the directory is its own and
// closed to everyone else, since whoever else may enter it could read or swap what it holds. The
// console program shows it: it answers --version only after its package start is accepted.
TEST(PackageStartPosix, TheUnpackDirectoryMustBePrivateToThisUser) {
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
