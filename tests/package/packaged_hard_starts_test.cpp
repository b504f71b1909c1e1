// The console package started the hard ways a technician's machine can start it: with standard
// streams closed, under low limits, on a full file system, with a tree too deep for one descriptor
// per level; and stopped the hard ways: a kill -9 of its program while the tool runs, and signals
// that a launcher could easily leave unhandled.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "limited_child.h"
#include "run_program.h"
#include "sandbox.h"
#include "sanitized.h"
#include "technician.h"
#include "test_package.h"
#include "tool_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

// The launcher's documented status for a package that cannot start on this system or be unpacked
// where it was asked to.
constexpr int kCannotStartHere = 3;

// What the unpack folder is.
enum class Place {
  kOwnFolder,           // a folder of the technician's own
  kSmallTmpfs,          // a file system far smaller than the package
  kTmpfsWithoutInodes,  // a file system with room for bytes but for no more files
};

// Mounts a tmpfs on `dir` that only this test process and its children see: the process moves into
// a mount namespace of its own first. Needs the administrator, as CI runs.
class PrivateTmpfs {
 public:
  PrivateTmpfs(std::string dir, const std::string& options) : dir_(std::move(dir)) {
    static const bool own_namespace =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    mounted_ = own_namespace && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    EXPECT_TRUE(mounted_) << "cannot mount a tmpfs with " << options << " on " << dir_;
  }
  ~PrivateTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  PrivateTmpfs(const PrivateTmpfs&) = delete;
  PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A package whose program is a script that succeeds, with a folder `depth` levels deep beside it.
std::string deep_package(int depth) {
  std::string deep = "deep/";
  for (int i = 0; i < depth; ++i) deep += "d/";
  const std::vector<TarEntry> entries = {
      {".flash_migration/", TarEntry::Kind::kFolder},
      file(".flash_migration/program", "#!/bin/sh\nexit 0\n", 0755),
      {deep, TarEntry::Kind::kFolder},
  };
  return make_package(split_package(read_file(PACKAGED_CONSOLE)).program, make_tar(entries),
                      entries.size());
}

struct HardStart {
  const char* what;
  std::vector<int> closed = {};          // standard streams the package starts without
  std::vector<std::string> limits = {};  // prlimit(1) options it starts under
  Place place = Place::kOwnFolder;       // where it unpacks
  int deep = 0;                          // a package with a folder this deep instead
  // Rows that run in the plain build alone: a limit of descriptors too low for a sanitizer's
  // runtime, which needs some of its own (UBSan checks the object of each virtual call by probing
  // its memory through a pipe of its own: under a limit of a few it cannot make one and reports
  // a fault that is not there), and an address-space limit, which no sanitizer's runtime starts
  // under.
  bool few_descriptors = false;
  bool address_space = false;
  int status = 0;        // the package's exit status
  std::string err = {};  // all of standard error; @TMP@ for the unpack folder, @MB@ for a number
  std::size_t tool_calls = 10;       // a whole run, or none
  const char* tool_stdout = "file";  // what the tool's output goes to
  const char* tool_stderr = "file";  // and its error output
};

const std::string kFull =
    "flash_migration: cannot unpack into @TMP@: No space left on device; set "
    "TMPDIR to a folder on a file system with more room, for example "
    "TMPDIR=$HOME/.cache\n";

std::string files_at_once(int n) {
  const std::string limit = std::to_string(n);
  return "flash_migration: cannot unpack the package: it may open only " + limit +
         " files at once (ulimit -n " + limit +
         "); raise the limit, for example with ulimit -n 1024\n";
}

const HardStart kHardStarts[] = {
    {.what = "standard input closed", .closed = {0}},
    // The program's and the tool's output goes nowhere, and the run goes on.
    {.what = "standard output closed", .closed = {1}, .tool_stdout = "null"},
    {.what = "standard error closed", .closed = {2}, .tool_stderr = "null"},
    {.what = "all three closed", .closed = {0, 1, 2}, .tool_stdout = "null", .tool_stderr = "null"},
    {.what = "a file-size limit below the tool's size",
     .limits = {"--fsize=65536"},
     .status = kCannotStartHere,
     .err = "flash_migration: cannot unpack into @TMP@: a file of the package is larger than the "
            "file-size limit (ulimit -f); raise it, for example with ulimit -f unlimited\n",
     .tool_calls = 0},
    // Only the unpack folder itself can be made and opened; it goes again without a descriptor.
    {.what = "four descriptors",
     .limits = {"--nofile=4"},
     .few_descriptors = true,
     .status = kCannotStartHere,
     .err = files_at_once(4),
     .tool_calls = 0},
    // The limit comes while the first folder is entered: the limit, not the archive, is named.
    {.what = "five descriptors",
     .limits = {"--nofile=5"},
     .few_descriptors = true,
     .status = kCannotStartHere,
     .err = files_at_once(5),
     .tool_calls = 0},
    // Enough for the launcher, the console program and its tool.
    {.what = "six descriptors", .limits = {"--nofile=6"}, .few_descriptors = true},
    // The launcher starts, but has not the room to check and unpack: memory, a limit of this
    // session's, is named, never as a library that is missing or in the words of an exception.
    {.what = "an address-space limit of 10 MB",
     .limits = {"--as=10000000"},
     .address_space = true,
     .status = kCannotStartHere,
     .err = "flash_migration: cannot unpack the package: it ran out of memory under this "
            "session's limit of 10 MB (ulimit -v 9765); raise it, for example with ulimit -v "
            "unlimited\n",
     .tool_calls = 0},
    // Deeper than the limit: a removal that holds a descriptor per level leaves the tree.
    {.what = "a folder 1100 deep under 1024 descriptors",
     .limits = {"--nofile=1024"},
     .deep = 1100,
     .tool_calls = 0},
    // Seen before anything is unpacked.
    {.what = "a small tmpfs",
     .place = Place::kSmallTmpfs,
     .status = kCannotStartHere,
     .err = "flash_migration: needs @MB@ MB free in @TMP@, which has 0 MB; set TMPDIR to another "
            "folder\n",
     .tool_calls = 0},
    // Room for the bytes, none for the files: seen only as the unpacking runs out.
    {.what = "a tmpfs with no file left",
     .place = Place::kTmpfsWithoutInodes,
     .status = kCannotStartHere,
     .err = kFull,
     .tool_calls = 0},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Whether `text` is `expected` with a number of one or more digits for its @MB@, if any.
bool matches(const std::string& text, const std::string& expected) {
  const std::size_t at = expected.find("@MB@");
  if (at == std::string::npos) return text == expected;
  const std::string before = expected.substr(0, at);
  const std::string after = expected.substr(at + 4);
  if (text.size() <= before.size() + after.size() || !text.starts_with(before) ||
      !text.ends_with(after)) {
    return false;
  }
  const std::string number = text.substr(before.size(), text.size() - before.size() - after.size());
  return number.find_first_not_of("0123456789") == std::string::npos;
}

TEST(PackagedHardStarts, EachStartsOrSaysWhyWithNothingLeft) {
  for (const HardStart& c : kHardStarts) {
    SCOPED_TRACE(c.what);
    if (c.place != Place::kOwnFolder && ::geteuid() != 0) {
      ADD_FAILURE() << "mounting a tmpfs needs the administrator, as in CI";
      continue;
    }
    if ((c.few_descriptors || c.address_space) && kSanitized) {
      std::cout << "not in a sanitized build: " << c.what << "\n";
      continue;
    }
    Technician t(PACKAGED_CONSOLE);
    std::optional<PrivateTmpfs> tmpfs;
    if (c.place == Place::kSmallTmpfs) tmpfs.emplace(t.tmp(), "size=64k,mode=0700");
    // One inode for the file system's root and one for the unpack folder.
    if (c.place == Place::kTmpfsWithoutInodes) tmpfs.emplace(t.tmp(), "nr_inodes=2,mode=0700");
    if (c.deep > 0) write_file_with_mode(t.package(), deep_package(c.deep));

    RunOptions o = t.options();
    o.closed = c.closed;
    o.standard_streams_only = true;
    if (!c.limits.empty()) {
      std::vector<std::string> argv = {"/usr/bin/prlimit"};
      argv.insert(argv.end(), c.limits.begin(), c.limits.end());
      argv.push_back("--");
      argv.insert(argv.end(), o.argv.begin(), o.argv.end());
      o.argv = argv;
    }
    const RunResult r = run_program(o);

    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string err = replace_all(c.err, "@TMP@", fs::canonical(t.tmp()).string());
    EXPECT_TRUE(matches(r.err, err)) << r.err << "is not\n" << err;
    const std::vector<ToolCall> calls = t.box().tool_calls();
    EXPECT_EQ(calls.size(), c.tool_calls);
    // Past the probe, whose output the program itself discards.
    for (std::size_t i = 1; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].stdout_kind, c.tool_stdout) << calls[i];
      EXPECT_EQ(calls[i].stderr_kind, c.tool_stderr) << calls[i];
    }
    EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
  }
}

// A kill -9 of the program leaves the tool running the erase; the directory it runs from stays
// until it has ended, and a stop that comes meanwhile goes on to it.
TEST(PackagedHardStops, AKilledProgramsToolKeepsItsDirectoryUntilItEnds) {
  MidErase m(PACKAGED_CONSOLE, "linger 600 1");
  ASSERT_GT(m.program, 0);
  ASSERT_NE(m.program, m.tool);
  ASSERT_EQ(::kill(m.program, SIGKILL), 0);
  ASSERT_TRUE(m.only_the_tool_left()) << "the tool did not become the launcher's child";
  EXPECT_FALSE(m.run->wait_for(500ms).has_value()) << "the launcher ended while the tool ran";
  EXPECT_TRUE(fs::exists(m.dir + "/esptool"));

  m.run->signal(SIGTERM);
  const std::optional<RunResult> r = m.run->wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_tool_signals(m.pidfile), std::vector<std::string>{std::to_string(SIGTERM)});
  EXPECT_TRUE(fs::exists(m.pidfile + ".ended")) << "the launcher ended before the tool";
  EXPECT_EQ(r->status, 128 + SIGKILL) << r->err;
  EXPECT_FALSE(fs::exists(m.dir));
  EXPECT_EQ(list_tree(m.t.tmp()), std::vector<std::string>{});
}

// Signals whose default action ends a process reach the program, which they end as they would
// without the launcher; the folder goes once the tool the program left has ended as well.
TEST(PackagedHardStops, EveryTerminatingSignalGoesOnToTheProgram) {
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGRTMIN + 2}) {
    SCOPED_TRACE(sig);
    MidErase m(PACKAGED_CONSOLE, "sleep 30000 0");
    m.run->signal(sig);
    EXPECT_TRUE(m.only_the_tool_left()) << "the program was not ended by the signal";
    EXPECT_TRUE(fs::exists(m.dir + "/esptool"));
    end_tool(m.tool);
    const std::optional<RunResult> r = m.run->wait_for(60s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 128 + sig) << r->err;
    EXPECT_EQ(list_tree(m.t.tmp()), std::vector<std::string>{});
  }
}

// SIGQUIT goes on to the console program, which takes it as a stop: the tool is stopped and
// waited for, and the run ends by SIGQUIT with its line.
TEST(PackagedHardStops, AQuitStopsTheRunAndItsTool) {
  MidErase m(PACKAGED_CONSOLE, "linger 600 1");
  m.run->signal(SIGQUIT);
  const std::optional<RunResult> r = m.run->wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_tool_signals(m.pidfile), std::vector<std::string>{std::to_string(SIGQUIT)});
  EXPECT_TRUE(fs::exists(m.pidfile + ".ended")) << "the run ended before the tool";
  EXPECT_EQ(r->status, 128 + SIGQUIT);
  EXPECT_TRUE(
      r->err.ends_with("flash_migration: stopped by SIGQUIT before the migration was "
                       "complete; the controller must be migrated again from the start.\n"))
      << r->err;
  EXPECT_EQ(list_tree(m.t.tmp()), std::vector<std::string>{});
}

// Whether /proc says `pid` ignores `sig` (its SigIgn mask).
bool ignores(pid_t pid, int sig) {
  const std::optional<std::string> mask = proc_status_field(pid, "SigIgn");
  if (!mask) {
    ADD_FAILURE() << "no SigIgn for " << pid;
    return false;
  }
  return ((std::stoull(*mask, nullptr, 16) >> (sig - 1)) & 1) != 0;
}

// A signal that whoever started the package ignores (SIGPIPE, as a pipeline's writer may) is
// still ignored in the program and in its tool; one it does not ignore reaches them with its
// default action, though the launcher itself ignores it.
TEST(PackagedHardStops, ASignalItsStarterIgnoredStaysIgnoredInTheProgramAndTheTool) {
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as it comes");
    std::vector<std::string> starter;
    if (ignored) starter = {"/usr/bin/env", "--ignore-signal=PIPE"};
    MidErase m(PACKAGED_CONSOLE, "sleep 30000 0", starter);  // the erase hangs
    ASSERT_GT(m.program, 0);
    EXPECT_TRUE(ignores(m.run->pid(), SIGPIPE)) << "the launcher";
    EXPECT_EQ(ignores(m.program, SIGPIPE), ignored) << "the program";
    EXPECT_EQ(ignores(m.tool, SIGPIPE), ignored) << "the tool";
    end_tool(m.tool);
    const std::optional<RunResult> r = m.run->wait_for(60s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(list_tree(m.t.tmp()), std::vector<std::string>{});
  }
}

// A package started by a parent that ignores SIGCHLD (which the launcher inherits) still ends
// with its program's status: a failed run is no success, and a whole run still has each tool's.
TEST(PackagedHardStarts, AStarterThatIgnoresItsChildrenStillGetsTheProgramsStatus) {
  const struct {
    const char* label;
    std::vector<std::string> script;
    int status;
    std::size_t calls;
  } cases[] = {
      {"the probe fails", {"1"}, 1, 1},
      {"a whole run", {}, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Technician t(PACKAGED_CONSOLE);
    t.box().set_script(c.script);
    RunOptions o = t.options();
    o.argv.insert(o.argv.begin(), {"/usr/bin/env", "--ignore-signal=CHLD"});
    const RunResult r = run_program(o);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(t.box().tool_calls().size(), c.calls) << r.err;
    EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace flash_migration::testing
