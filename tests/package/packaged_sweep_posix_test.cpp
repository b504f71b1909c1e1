// The console package's unpack folder after its launcher was killed: kept by the next start while
// the program it started still runs, which holds the folder's lock (and only it: the tool the
// program starts does not), and swept by the start after, once the program is gone too.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"
#include "technician.h"
#include "tool_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace flash_migration::testing {
namespace {

// Whether `pid` holds a descriptor of the folder `dir` itself.
bool holds(pid_t pid, const std::string& dir) {
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec) == fs::path(dir)) return true;
  }
  return false;
}

TEST(PackagedSweep, AKilledLaunchersFolderIsKeptWhileItsProgramRunsAndSweptOnceItEnds) {
  Technician first(PACKAGED_CONSOLE);
  const std::string pidfile = first.box().dir().at("tool.pid");
  first.box().set_script({"pidfile " + pidfile + " sleep 30000 0"});  // the first call hangs
  RunningProgram run = start_program(first.options());
  const pid_t tool = wait_for_tool(pidfile);
  ASSERT_GT(tool, 0);
  const std::string dir = unpack_dir_of(first.box().tool_calls());
  const pid_t program = parent_of(tool);
  ASSERT_GT(program, 0);
  ASSERT_NE(program, run.pid());
  EXPECT_TRUE(holds(run.pid(), dir));
  EXPECT_TRUE(holds(program, dir));
  EXPECT_FALSE(holds(tool, dir)) << "the tool got the folder's lock";

  run.signal(SIGKILL);
  ASSERT_TRUE(run.wait_for(30s).has_value());
  ASSERT_TRUE(process_running(program));

  // A start beside it while the program runs on: the folder is in use.
  Technician second(PACKAGED_CONSOLE, first.tmp());
  const RunResult during = second.run();
  EXPECT_EQ(during.status, 0) << during.err;
  EXPECT_TRUE(fs::exists(dir + "/esptool"));

  ::kill(program, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_running(program); }, 30s));
  end_tool(tool);
  Technician third(PACKAGED_CONSOLE, first.tmp());
  const RunResult after = third.run();
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(first.tmp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace flash_migration::testing
