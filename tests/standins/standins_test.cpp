// The stand-ins are what every end-to-end test believes about the outside world, so they are
// checked here against the behaviour the other tests rely on.
#include <dlfcn.h>
#include <libserialport.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "built_programs.h"
#include "files.h"
#include "run_program.h"
#include "sandbox.h"
#include "tool_log.h"

namespace flash_migration::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStandinFault = 97;

// Puts the path of the sandbox's esptool in front of `args`, so argv[0] is the full path and any
// argv in `extra` is overwritten.
RunResult run_tool(const Sandbox& box, std::vector<std::string> args, RunOptions extra = {}) {
  RunOptions options = std::move(extra);
  args.insert(args.begin(), (fs::path(box.bin_dir()) / "esptool").string());
  options.argv = std::move(args);
  // The caller's changes come after the sandbox's, so that a later entry for the same variable can
  // override or unset an earlier one; the tests that take ESPTOOL_STANDIN_LOG away depend on this
  // order.
  std::vector<EnvChange> env = box.environment();
  env.insert(env.end(), options.env.begin(), options.env.end());
  options.env = std::move(env);
  return run_program(options);
}

// The spaces in the port and in the working directory matter: standard output joins the arguments
// with blanks, so only the log can show that "/dev/tty with space" arrived as one argument.
TEST(EsptoolStandin, LogsEachCallAsItSawIt) {
  Sandbox box;
  const std::string cwd = box.dir().make_dir("work dir");
  RunOptions options;
  options.cwd = cwd;
  options.null_stderr = true;
  RunResult r =
      run_tool(box, {"--port", "/dev/tty with space", "--baud", "115200", "flash-id"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "esptool-standin: --port /dev/tty with space --baud 115200 flash-id\n");

  std::vector<ToolCall> calls = box.tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  const ToolCall& call = calls[0];
  EXPECT_EQ(call.args, (std::vector<std::string>{"--port", "/dev/tty with space", "--baud",
                                                 "115200", "flash-id"}));
  EXPECT_EQ(call.argv0, (fs::path(box.bin_dir()) / "esptool").string());
  // Linked in, it lives where the build put it.
  EXPECT_EQ(call.exe_dir, fs::canonical(esptool_standin()).parent_path().string());
  EXPECT_EQ(call.stdin_kind, "null");
  EXPECT_EQ(call.stdout_kind, "file");
  EXPECT_EQ(call.stderr_kind, "null");
  EXPECT_EQ(call.cwd, cwd);
}

TEST(EsptoolStandin, CopiedReportsItsOwnDirectoryAndItsMode) {
  Sandbox box;
  const std::string dir = box.dir().make_dir("unpacked");
  const std::string tool = box.install_tool(dir, /*copy=*/true);
  // The first mode is 0700; the second adds 040, 010 and 001 to it, which gives 0751.
  // fs::permissions replaces the old mode by default, so nothing carries over.
  for (fs::perms mode :
       {fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_exec}) {
    fs::permissions(dir, mode);
    RunOptions options;
    options.argv = {tool, "erase_flash"};
    options.env = box.environment();
    options.null_stdout = true;
    EXPECT_EQ(run_program(options).status, 0);
  }
  std::vector<ToolCall> calls = box.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].exe_dir, dir);
  EXPECT_EQ(calls[0].exe_dir_mode, "0700");
  EXPECT_EQ(calls[1].exe_dir_mode, "0751");
  EXPECT_TRUE(calls[0].exe_dir_owned);
  EXPECT_EQ(calls[0].stdout_kind, "null");
  EXPECT_EQ(calls[0].stderr_kind, "file");
}

// Call k follows script line k, counted from the calls already logged; past the end it exits 0.
TEST(EsptoolStandin, FollowsTheScriptCallByCall) {
  Sandbox box;
  // Times are in milliseconds: "sleep 300 4" must take at least 0.3 s and then exit 4. Death by
  // signal 9 is reported as 128 + 9 = 137 with nothing on standard error. Four lines serve five
  // calls, so the last call checks what happens past the end.
  box.set_script({"3", "signal 9", "sleep 300 4", "0"});
  const struct {
    int status;
    const char* err;
    double at_least;
  } expected[] = {
      {3, "esptool-standin: exit 3\n", 0},
      {128 + 9, "", 0},
      {4, "esptool-standin: exit 4\n", 0.3},
      {0, "", 0},
      {0, "", 0},
  };
  int k = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE("call " + std::to_string(k));
    RunResult r = run_tool(box, {"write_flash", std::to_string(k)});
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.out, "esptool-standin: write_flash " + std::to_string(k) + "\n");
    EXPECT_EQ(r.err, e.err);
    EXPECT_GE(r.elapsed, e.at_least);
    ++k;
  }
  EXPECT_EQ(box.tool_calls().size(), 5u);
}

TEST(EsptoolStandin, WritesItsPidThenWaitsToBeKilled) {
  Sandbox box;
  const std::string pidfile = box.dir().at("pid dir/tool.pid");
  box.dir().make_dir("pid dir");
  // The scripted 60 s sleep outlasts the 20 s waits below, so an exit seen in time comes from the
  // signal and not from the script.
  box.set_script({"pidfile " + pidfile + " sleep 60000 0"});
  RunOptions options;
  options.argv = {(fs::path(box.bin_dir()) / "esptool").string(), "erase_flash"};
  options.env = box.environment();
  RunningProgram tool = start_program(options);

  ASSERT_TRUE(wait_until([&] { return fs::exists(pidfile); }, 20s));
  EXPECT_EQ(read_tool_pid(pidfile), tool.pid());
  EXPECT_FALSE(tool.wait_for(0ms).has_value());
  tool.signal(SIGTERM);
  std::optional<RunResult> r = tool.wait_for(20s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_EQ(r->out, "esptool-standin: erase_flash\n");
}

TEST(EsptoolStandin, LingersAfterAStopSignalAndRecordsEachOne) {
  Sandbox box;
  const std::string pidfile = box.dir().at("tool.pid");
  box.set_script({"pidfile " + pidfile + " linger 300 4"});
  RunOptions options;
  options.argv = {(fs::path(box.bin_dir()) / "esptool").string(), "erase_flash"};
  options.env = box.environment();
  RunningProgram tool = start_program(options);

  ASSERT_TRUE(wait_until([&] { return fs::exists(pidfile); }, 20s));
  tool.signal(SIGTERM);
  // The first signal must be on record before the second is sent; otherwise the two could be
  // handled in either order and the file compared below would not be fixed.
  ASSERT_TRUE(wait_until([&] { return fs::exists(pidfile + ".signals"); }, 20s));
  tool.signal(SIGINT);
  EXPECT_FALSE(tool.wait_for(100ms).has_value());
  std::optional<RunResult> r = tool.wait_for(20s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 4);
  EXPECT_GE(r->elapsed, 0.3);
  EXPECT_EQ(read_file(pidfile + ".signals"),
            std::to_string(SIGTERM) + "\n" + std::to_string(SIGINT) + "\n");
  EXPECT_TRUE(fs::exists(pidfile + ".ended"));
}

// What the stand-in reports of its standard input can tell the null device from anything else.
TEST(EsptoolStandin, ReportsAStandardInputThatIsNotTheNullDevice) {
  Sandbox box;
  run_tool(box, {"flash-id"}, {.stdin_text = "y\n"});
  run_tool(box, {"flash-id"});
  std::vector<ToolCall> calls = box.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdin_kind, "other");
  EXPECT_EQ(calls[1].stdin_kind, "null");
}

TEST(EsptoolStandin, RefusesScriptLinesItDoesNotKnow) {
  // "-1" and "256" lie just outside the 0 to 255 that an exit status can hold. The rest are empty,
  // hold an unknown word or a field of the wrong kind, or have too few or too many fields; the
  // pidfile lines show that the command after the path is checked as well.
  const char* bad_lines[] = {"",
                             "# comment",
                             "ok",
                             "-1",
                             "256",
                             "1 2",
                             "signal",
                             "signal x",
                             "sleep 10",
                             "sleep 10 1 2",
                             "pidfile p sleep 1",
                             "pidfile p linger 1",
                             "exit 1"};
  for (const char* line : bad_lines) {
    SCOPED_TRACE(std::string("script line '") + line + "'");
    Sandbox box;
    box.set_script({line});
    RunResult r = run_tool(box, {"flash-id"});
    EXPECT_EQ(r.status, kStandinFault);
    EXPECT_TRUE(r.err.starts_with("esptool-standin: fault: ")) << r.err;
  }
}

TEST(EsptoolStandin, ScriptWithoutLogIsRefused) {
  Sandbox box;
  // The place in the script is counted from the logged calls, so a script without a log gives the
  // tool no way to know which line is next. nullopt removes the variable from the child's
  // environment.
  RunResult r = run_tool(box, {"flash-id"}, {.env = {{"ESPTOOL_STANDIN_LOG", std::nullopt}}});
  EXPECT_EQ(r.status, kStandinFault);
  EXPECT_FALSE(fs::exists(box.tool_log_path()));
}

TEST(EsptoolStandin, QuietPrintsNothingButKeepsTheStatus) {
  Sandbox box;
  box.set_script({"5"});
  RunResult r = run_tool(box, {"flash-id"}, {.env = {{"ESPTOOL_STANDIN_QUIET", "1"}}});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(box.tool_calls().size(), 1u);
}

TEST(EsptoolStandin, WithoutLogOrScriptJustSucceeds) {
  Sandbox box;
  RunResult r = run_tool(
      box, {"erase_flash"},
      {.env = {{"ESPTOOL_STANDIN_LOG", std::nullopt}, {"ESPTOOL_STANDIN_SCRIPT", std::nullopt}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "esptool-standin: erase_flash\n");
  EXPECT_FALSE(fs::exists(box.tool_log_path()));
}

// A test run from a shell that happens to export the stand-in's switches must not inherit them.
TEST(Sandbox, EnvironmentOverridesInheritedStandinSettings) {
  Sandbox box;
  ASSERT_EQ(setenv("ESPTOOL_STANDIN_QUIET", "1", 1), 0);
  RunResult r = run_tool(box, {"flash-id"});
  // Cleared right after the run and before the check, so the setting does not reach later tests in
  // this process. Had the tool inherited it, its output would be empty.
  unsetenv("ESPTOOL_STANDIN_QUIET");
  EXPECT_EQ(r.out, "esptool-standin: flash-id\n");
}

// A test that fails half way through a run must not leave the run, or its tool, behind.
TEST(RunningProgram, DroppedMidRunTakesTheToolWithIt) {
  if (console_program().empty()) GTEST_SKIP() << "this build has no console program";
  Sandbox box;
  const std::string program = box.install_program(console_program());
  box.set_ports("/dev/ttyUSB0\tCP2102\n");
  box.write_images();
  const std::string pidfile = box.dir().at("tool.pid");
  // The first call exits 0 at once, so the program moves on to a second, which writes its pid and
  // sleeps for 60 s; the pidfile therefore marks a run that is under way.
  box.set_script({"0", "pidfile " + pidfile + " sleep 60000 0"});
  pid_t console = 0;
  pid_t tool = 0;
  {
    RunningProgram run = start_program({.argv = {program}, .env = box.environment()});
    console = run.pid();
    ASSERT_TRUE(wait_until([&] { return fs::exists(pidfile); }, 20s));
    tool = read_tool_pid(pidfile);
    ASSERT_GT(tool, 0);
    EXPECT_TRUE(process_running(tool));
  }
  // The destructor must have ended the program by the time it returns, while the tool gets up to
  // 20 s, still well short of its 60 s sleep.
  EXPECT_FALSE(process_running(console));
  EXPECT_TRUE(wait_until([&] { return !process_running(tool); }, 20s));
}

// ---- The serial-port stand-in, loaded the way the dynamic linker would ----

class SerialportStandin : public ::testing::Test {
 protected:
  // RTLD_LOCAL keeps the library's names out of the global symbol lookup; the tests reach it only
  // through the pointers loaded here. A fatal failure makes gtest skip the test body, so the tests
  // call those pointers without checking them.
  void SetUp() override {
    handle_ = dlopen(serialport_standin().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    load(list_, "sp_list_ports");
    load(free_list_, "sp_free_port_list");
    load(name_, "sp_get_port_name");
    load(description_, "sp_get_port_description");
    load(last_error_, "sp_last_error_message");
    load(free_error_, "sp_free_error_message");
  }
  // Runs even when SetUp failed, hence the null check. Unsetting the variable keeps one test's
  // fixture from reaching the next.
  void TearDown() override {
    unsetenv("SERIALPORT_STANDIN_PORTS");
    if (handle_ != nullptr) dlclose(handle_);
  }

  // F is deduced from the member's type, so the untyped address from dlsym gets the signature that
  // libserialport.h declares.
  template <typename F>
  void load(F*& fn, const char* symbol) {
    fn = reinterpret_cast<F*>(dlsym(handle_, symbol));
    ASSERT_NE(fn, nullptr) << symbol;
  }

  void* handle_ = nullptr;
  decltype(&sp_list_ports) list_ = nullptr;
  decltype(&sp_free_port_list) free_list_ = nullptr;
  decltype(&sp_get_port_name) name_ = nullptr;
  decltype(&sp_get_port_description) description_ = nullptr;
  decltype(&sp_last_error_message) last_error_ = nullptr;
  decltype(&sp_free_error_message) free_error_ = nullptr;
};

// Stands for a null description, which a std::string cannot hold, and keeps it apart from an empty
// one.
constexpr const char* kNull = "<NULL>";

TEST_F(SerialportStandin, ListsTheFixture) {
  const struct {
    const char* name;
    std::optional<std::string> fixture;  // nullopt: no file at the path
    std::vector<std::pair<std::string, std::string>> ports;
  } cases[] = {
      {"description, none, empty",
       "/dev/ttyUSB0\tCP2102 USB to UART\n/dev/ttyS0\n/dev/ttyS1\t\n",
       {{"/dev/ttyUSB0", "CP2102 USB to UART"}, {"/dev/ttyS0", kNull}, {"/dev/ttyS1", ""}}},
      {"last line without line feed",
       "/dev/a\tone\n/dev/b",
       {{"/dev/a", "one"}, {"/dev/b", kNull}}},
      {"tab inside the description", "/dev/a\tx\ty\n", {{"/dev/a", "x\ty"}}},
      {"marker only counts on the first line",
       "/dev/a\n!fail\n",
       {{"/dev/a", kNull}, {"!fail", kNull}}},
      {"empty file", "", {}},
      {"missing file", std::nullopt, {}},
  };
  Sandbox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the file name, so the cases do not share a file; for "missing file"
    // nothing is written and the path leads nowhere.
    const std::string path = box.dir().at(std::string(c.name));
    if (c.fixture) box.dir().write_file(c.name, *c.fixture);
    ASSERT_EQ(setenv("SERIALPORT_STANDIN_PORTS", path.c_str(), 1), 0);
    sp_port** list = nullptr;
    ASSERT_EQ(list_(&list), SP_OK);
    ASSERT_NE(list, nullptr);
    std::vector<std::pair<std::string, std::string>> got;
    for (sp_port** p = list; *p != nullptr; ++p) {
      const char* desc = description_(*p);
      // The texts are copied into strings here because free_list_ releases the memory that both
      // getters point into.
      got.emplace_back(name_(*p), desc != nullptr ? desc : kNull);
    }
    free_list_(list);
    EXPECT_EQ(got, c.ports);
  }
}

TEST_F(SerialportStandin, UnsetMeansNoPorts) {
  unsetenv("SERIALPORT_STANDIN_PORTS");
  sp_port** list = nullptr;
  ASSERT_EQ(list_(&list), SP_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], nullptr);
  free_list_(list);
}

TEST_F(SerialportStandin, FailsAsTheFixtureSays) {
  const struct {
    const char* fixture;
    sp_return code;
    const char* message;
  } cases[] = {
      {"!fail\n/dev/ttyUSB0\tCP2102\n", SP_ERR_FAIL, "stand-in enumerator failure"},
      {"!unsupported\n", SP_ERR_SUPP, nullptr},
  };
  Sandbox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    box.set_ports(c.fixture);
    ASSERT_EQ(setenv("SERIALPORT_STANDIN_PORTS", box.dir().at("ports").c_str(), 1), 0);
    // sp_list_ports only writes through its argument, so any non-null value will do here; it is
    // not dereferenced.
    sp_port** list = reinterpret_cast<sp_port**>(this);  // must be reset
    EXPECT_EQ(list_(&list), c.code);
    EXPECT_EQ(list, nullptr);
    if (c.message != nullptr) {
      char* message = last_error_();
      ASSERT_NE(message, nullptr);
      EXPECT_STREQ(message, c.message);
      free_error_(message);
    }
  }
}

}  // namespace
}  // namespace flash_migration::testing
