/*
 * Runs a package in a sandbox as a user would and steers it into moments that are hard to hit: a
 * tool call in progress, unpacking not yet finished, a package its user cannot read. Technician
 * lays out the folders and options() gives the run its settings, on which MidErase,
 * signal_while_unpacking() and start_unreadable() build. What the processes are doing is read from
 * /proc, so this needs Linux. Failed expectations are reported through gtest and mostly do not end
 * the helper, so callers may still get an empty or zero result.
 */
#include "technician.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_package.h"

namespace fs = std::filesystem;

namespace flash_migration::testing {

Technician::Technician(const std::string& package, const std::string& tmpdir) {
  box_.set_ports(kBridgePort);
  tmp_ = tmpdir.empty() ? box_.dir().make_dir("tmp") : tmpdir;
  package_ = box_.install_program(package);
  elsewhere_ = box_.dir().make_dir("elsewhere");
  fs::remove(box_.bin_dir() + "/esptool");
  write_file_with_mode(box_.bin_dir() + "/esptool", "#!/bin/sh\nexit 1\n", 0755);
}

RunOptions Technician::options() const {
  RunOptions o;
  o.argv = {package_};
  o.cwd = elsewhere_;
  o.env = box_.environment();
  o.env.push_back({"TMPDIR", tmp_});
  return o;
}

// Expects the calls to agree on one tool directory and to have named the tool by its full path
// there; without calls the result is empty.
std::string unpack_dir_of(const std::vector<ToolCall>& calls) {
  if (calls.empty()) return "";
  for (const ToolCall& call : calls) {
    EXPECT_EQ(call.exe_dir, calls[0].exe_dir) << call;
    EXPECT_EQ(call.argv0, call.exe_dir + "/esptool") << call;
  }
  return calls[0].exe_dir;
}

MidErase::MidErase(const std::string& package, const std::string& erase,
                   const std::vector<std::string>& starter)
    : t(package) {
  pidfile = t.box().dir().at("tool.pid");
  // The first tool call succeeds at once; the second leaves its pid in the file and then does as
  // `erase` says.
  t.box().set_script({"0", "pidfile " + pidfile + " " + erase});
  RunOptions options = t.options();
  options.argv.insert(options.argv.begin(), starter.begin(), starter.end());
  run.emplace(start_program(options));
  // Waiting for the pid file comes before the looks at the log and the children: by then the
  // second call is under way, so the program that made it has been started.
  tool = wait_for_tool(pidfile);
  dir = unpack_dir_of(t.box().tool_calls());
  const std::vector<pid_t> children = children_of(run->pid());
  EXPECT_EQ(children.size(), 1u);
  program = children.empty() ? 0 : children[0];
}

// The list must be exactly the tool: the program has to be gone and the tool to have become a
// child of the started process.
bool MidErase::only_the_tool_left() const {
  return wait_until([&] { return children_of(run->pid()) == std::vector<pid_t>{tool}; },
                    std::chrono::seconds(30));
}

// Lists the children started by the main thread. A process that is gone or cannot be read gives an
// empty list, the same as one without children.
std::vector<pid_t> children_of(pid_t pid) {
  const std::string p = std::to_string(pid);
  std::ifstream in("/proc/" + p + "/task/" + p + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

namespace {

// The fields of /proc/<pid>/stat after the name, the state first; "" when it cannot be read.
// "pid (name) state ppid ...": the name may hold spaces and parentheses, never after the last ')'.
std::string stat_after_name(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  // For "7 (a) b) S 1" the last ')' is the one after b, and skipping it and the space leaves "S
  // 1".
  return after_name != std::string::npos && after_name + 2 < line.size()
             ? line.substr(after_name + 2)
             : "";
}

// A capital T is a stop by signal; a stop under a tracer shows as a small t.
bool stopped(pid_t pid) { return stat_after_name(pid).starts_with('T'); }

}  // namespace

// Gives 0 when the process's stat cannot be read.
pid_t parent_of(pid_t pid) {
  std::istringstream rest(stat_after_name(pid));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

std::optional<RunResult> signal_while_unpacking(const RunOptions& options, const std::string& tmp,
                                                int sig,
                                                const std::function<void()>& forget_attempt) {
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // Watching starts before the program does, so the creation of its folder cannot be missed.
    EXPECT_GE(::inotify_add_watch(watch, tmp.c_str(), IN_CREATE), 0);
    RunningProgram program = start_program(options);
    pollfd p{watch, POLLIN, 0};
    const bool created = ::poll(&p, 1, 30'000) == 1;
    ::kill(program.pid(), SIGSTOP);
    ::close(watch);
    EXPECT_TRUE(created) << "no unpack directory appeared in " << tmp;
    if (!created) return std::nullopt;
    // SIGSTOP may take effect a little later, so the children are counted only once the process is
    // seen stopped and can start no more.
    EXPECT_TRUE(wait_until([&] { return stopped(program.pid()); }, 10s));
    const bool too_late = !children_of(program.pid()).empty();
    // Sent while the process is stopped, a signal that can be held back stays pending and is
    // delivered when SIGCONT lets it run, before it gets any further with unpacking.
    if (!too_late) program.signal(sig);
    ::kill(program.pid(), SIGCONT);
    if (!too_late) return program.wait_for(60s);
    // The program is gone with `program`; its folder may stay behind, and what it wrote (the
    // tool's calls, say) must not count for the next try.
    program.signal_group(SIGKILL);
    program.wait_for(60s);
    // Empties `tmp` completely, so a caller must keep nothing else in it.
    for (const auto& entry : fs::directory_iterator(tmp)) fs::remove_all(entry.path());
    forget_attempt();
  }
  ADD_FAILURE() << "the package had always started its program before it could be stopped";
  return std::nullopt;
}

namespace {

// Lets everyone pass through `folder` and every folder above it.
void let_everyone_through(const fs::path& folder) {
  for (fs::path at = folder;; at = at.parent_path()) {
    fs::permissions(at, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    if (at == at.root_path()) return;
  }
}

}  // namespace

// Leaves the package with execute permission alone. That is enough for an ordinary user, but root
// reads files whatever their mode, so under root the package is started as another user through
// setpriv.
RunOptions start_unreadable(Technician& t) {
  RunOptions o = t.options();
  fs::permissions(t.package(),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  o.argv = {t.package()};
  if (::geteuid() != 0) return o;
  // Nobody may pass through the folders to the package and use the temporary folder.
  constexpr uid_t kNobody = 65534;
  let_everyone_through(fs::path(t.package()).parent_path());
  EXPECT_EQ(::chown(t.tmp().c_str(), kNobody, kNobody), 0);
  // The libraries the sandbox preloads lie in the build tree, which may be in a folder that only
  // its owner may enter (root's home, say): nobody gets copies of them, or the loader's warning
  // would land in the output.
  const std::string copies = t.box().dir().make_dir("preloaded");
  let_everyone_through(copies);
  int copied = 0;
  for (EnvChange& change : o.env) {
    if (change.name != "LD_PRELOAD" || !change.value) continue;
    std::string list;
    std::istringstream libraries(*change.value);
    for (std::string library; std::getline(libraries, library, ':');) {
      if (library.empty()) continue;
      // The running number keeps apart libraries of the same file name from different folders.
      const std::string copy =
          copies + "/" + std::to_string(copied++) + "-" + fs::path(library).filename().string();
      fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      list += (list.empty() ? "" : ":") + copy;
    }
    change.value = list;
  }
  o.argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
            "--regid=" + std::to_string(kNobody), "--clear-groups", t.package()};
  return o;
}

// Gives 0 after 30 seconds without a pid file, which end_tool() ignores.
pid_t wait_for_tool(const std::string& pidfile) {
  using namespace std::chrono_literals;
  bool written = wait_until([&] { return fs::exists(pidfile); }, 30s);
  EXPECT_TRUE(written) << pidfile;
  return written ? read_tool_pid(pidfile) : 0;
}

void end_tool(pid_t pid) {
  // The check matters: kill() with pid 0 would hit the test's own process group, and with -1
  // nearly every process it may signal.
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace flash_migration::testing
