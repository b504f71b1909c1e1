// The Windows process launch against real children: the stand-in esptool, which logs the arguments
// it was given (split by the C runtime's rules) and what its standard streams are, and exits as its
// script says. The process launch is the one piece that no stand-in can vouch for.
#include <windows.h>  // first: the other Windows headers build on it

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core_test.h"
#include "process.h"
#include "sandbox.h"
#include "scoped_variable.h"
#include "utf8_path.h"
#include "win32_handles.h"
#include "win32_text.h"

namespace flash_migration::testing {
namespace {

// The W functions called here take UTF-16, while the tests keep their text in UTF-8.
std::wstring wide(const std::string& text) { return utf8_to_wide(text).value(); }

// Puts `h` in place of one of our standard handles while it lives.
class StandardHandle {
 public:
  // Borrows the handle without closing it, so h has to stay open for as long as this object lives.
  StandardHandle(DWORD which, HANDLE h) : which_(which), saved_(GetStdHandle(which)) {
    SetStdHandle(which, h);
  }
  ~StandardHandle() { SetStdHandle(which_, saved_); }

 private:
  DWORD which_;
  HANDLE saved_;
};

// Shares reading and writing so that the test can read the file back while this handle is still
// open. The handle isn't inheritable, so a child gets it only if the launcher sees to that.
// Callers check valid(), as opening may fail.
Handle open_file(const std::string& path, DWORD access, DWORD disposition) {
  return Handle(CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

class LaunchProcessWin32 : public ::testing::Test {
 protected:
  LaunchProcessWin32()
      : tool_(box_.bin_dir() + "\\esptool.exe"),
        log_("ESPTOOL_STANDIN_LOG", box_.tool_log_path()),
        script_("ESPTOOL_STANDIN_SCRIPT", box_.dir().at("tool.script")),
        quiet_("ESPTOOL_STANDIN_QUIET", std::nullopt) {}

  Sandbox box_;
  const std::string tool_;

 private:
  ScopedVariable log_, script_, quiet_;
};

TEST_F(LaunchProcessWin32, ExitStatusesPassThrough) {
  box_.set_script({"0", "1", "42", "255"});
  for (const int expected : {0, 1, 42, 255}) {
    const LaunchResult r = launch_process({tool_}, true);
    EXPECT_EQ(r.status, expected);
    EXPECT_EQ(r.failure, "");
  }
  EXPECT_EQ(box_.tool_calls().size(), 4u);
}

// Windows passes one command line, so the launcher must quote what the C runtime will split again.
// An empty argument needs its own pair of quotes, and backslashes are doubled only before a quote:
// the two in front of "q become four, plus one to escape the quote itself. The final backslash of
// the folder with spaces is doubled as well, or it would escape the closing quote. %PATH% would be
// expanded if cmd.exe came in between.
TEST_F(LaunchProcessWin32, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "plain",
      "a b",
      "",
      "say \"hi\"",
      "\"",
      "C:\\dir with spaces\\",
      "back\\\\slashes\\\\\"q\\",
      "trailing\\",
      "%PATH% & | < > ^ ;",
      "f\xC3\xBCr \xC3\xBC",                                     // in the ANSI code page
      "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x8C",  // outside it
      "tab\there",
  };
  std::vector<std::string> argv = {tool_};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(launch_process(argv, true).status, 0);
  const std::vector<ToolCall> calls = box_.tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, args);
  EXPECT_EQ(calls[0].argv0, tool_);
}

TEST_F(LaunchProcessWin32, StandardInputIsAlwaysTheNullDevice) {
  // Our own standard input is a file a child could read from, so a child that inherited it would
  // show.
  const std::string typed = box_.dir().write_file("typed", "y\n");
  // TRUE makes the handle inheritable, so a launcher that merely let children inherit handles
  // would be caught.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle file(CreateFileW(wide(typed).c_str(), GENERIC_READ, FILE_SHARE_READ, &inheritable,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.valid());
  {
    StandardHandle ours(STD_INPUT_HANDLE, file.get());
    EXPECT_EQ(launch_process({tool_}, false).status, 0);
    EXPECT_EQ(launch_process({tool_}, true).status, 0);
  }
  const std::vector<ToolCall> calls = box_.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) EXPECT_EQ(call.stdin_kind, "null") << call;
}

TEST_F(LaunchProcessWin32, SilentSendsOutputToTheNullDeviceOtherwiseInherits) {
  // Different statuses tie each result to its launch: 3 to the silent one, 4 to the loud one.
  box_.set_script({"3", "4"});
  const std::string captured = box_.dir().at("captured");
  const Handle file = open_file(captured, GENERIC_WRITE, CREATE_NEW);
  ASSERT_TRUE(file.valid());
  int silent = -1, loud = -1;
  {
    StandardHandle out(STD_OUTPUT_HANDLE, file.get());
    StandardHandle err(STD_ERROR_HANDLE, file.get());
    silent = launch_process({tool_, "hidden"}, true).status;
    loud = launch_process({tool_, "shown"}, false).status;
  }
  EXPECT_EQ(silent, 3);
  EXPECT_EQ(loud, 4);
  // Just the second launch's two lines may be there; "hidden" would mean that the silent child
  // still reached the file.
  EXPECT_EQ(lines(read_file(captured)),
            (std::vector<std::string>{"esptool-standin: shown", "esptool-standin: exit 4"}));
  const std::vector<ToolCall> calls = box_.tool_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].stdout_kind, "null");
  EXPECT_EQ(calls[0].stderr_kind, "null");
  EXPECT_EQ(calls[1].stdout_kind, "file");
  EXPECT_EQ(calls[1].stderr_kind, "file");
}

TEST_F(LaunchProcessWin32, BareNameIsTheExeOnThePathAloneNeverABatchFile) {
  // esptool.bat and esptool.cmd come first on PATH and would say so if run; the working directory
  // holds another esptool.exe, which must not count either.
  TempDir dir;
  const std::string marker = dir.at("batch ran");
  const std::string batch = "@echo ran > \"" + marker + "\"\r\n";
  dir.write_file("scripts\\esptool.bat", batch);
  dir.write_file("scripts\\esptool.cmd", batch);
  const std::string cwd = dir.make_dir("cwd");
  box_.install_tool(cwd, true);
  // Replaces PATH completely, so the batch files' folder comes first and the sandbox's tool is the
  // only esptool.exe on it.
  const ScopedVariable path("PATH", dir.at("scripts") + ";" + box_.bin_dir());
  box_.set_script({"7"});
  const std::filesystem::path saved = std::filesystem::current_path();
  // CreateProcess searches the current directory before PATH when given a bare name, so the copy
  // placed here would win if the launcher left the lookup to it. The directory belongs to the
  // whole process and is restored before the expectations, and before dir is removed.
  std::filesystem::current_path(from_utf8(cwd));
  const LaunchResult r = launch_process({"esptool", "--version"}, true);
  std::filesystem::current_path(saved);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.failure, "");
  const std::vector<ToolCall> calls = box_.tool_calls();
  ASSERT_EQ(calls.size(), 1u);
  // The child sees the name as the caller gave it, not the path that was found; exe_dir tells
  // which copy ran.
  EXPECT_EQ(calls[0].argv0, "esptool");
  EXPECT_EQ(calls[0].exe_dir, box_.bin_dir());
  EXPECT_FALSE(std::filesystem::exists(from_utf8(marker)));
}

// Both a bare name match and a plain split at ';' would fail here: a folder called esptool.exe is
// no program, and "tools;2" in quotes is a single PATH entry.
TEST_F(LaunchProcessWin32, TheToolIsFoundPastFoldersOfItsNameAndInQuotedFolders) {
  const struct {
    const char* label;
    std::vector<std::string> path;  // made below the test's folder, the first one holding the tool
    std::vector<std::string> folders_named_like_it;
    std::string quote;  // around the tool's folder on PATH
  } cases[] = {
      {"folders named esptool.exe before it",
       {"a", "b", "tool"},
       {"a\\esptool.exe", "b\\esptool.exe"},
       ""},
      {"in a quoted folder whose name holds a ';'", {"tools;2"}, {}, "\""},
      {"a quoted folder of that name before it", {"x;y", "tool"}, {"x;y\\esptool.exe"}, "\""},
  };
  box_.set_script({"0", "0", "0"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const std::string& folder : c.folders_named_like_it) dir.make_dir(folder);
    std::string path;
    // Joins the folders in order, each within the case's quotes: the last case gives
    // "...\x;y";"...\tool". The tool itself goes into the last folder.
    for (const std::string& folder : c.path)
      path += (path.empty() ? "" : ";") + c.quote + dir.make_dir(folder) + c.quote;
    const std::string tool_dir = dir.at(c.path.back());
    box_.install_tool(tool_dir, true);
    const ScopedVariable on_path("PATH", path);
    const LaunchResult r = launch_process({"esptool", "--version"}, true);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.status, 0);
    const std::vector<ToolCall> calls = box_.tool_calls();
    ASSERT_FALSE(calls.empty());
    // The log grows over the cases because box_ is shared, so the latest call is the one to check.
    EXPECT_EQ(calls.back().exe_dir, tool_dir);
  }
}

TEST_F(LaunchProcessWin32, AnythingThatCannotStartGivesTwoAndTheReason) {
  TempDir dir;
  const std::string marker = dir.at("batch ran");
  const std::string batch = "@echo ran > \"" + marker + "\"\r\n";
  const std::string batch_file = "a batch file, which only cmd.exe runs, is never started";
  // PATH holds this one folder, with a batch file and a folder named like a program, so neither
  // may satisfy a lookup by bare name.
  const ScopedVariable path("PATH", dir.make_dir("empty on path"));
  dir.write_file("empty on path\\only-a-script.bat", batch);
  dir.make_dir("empty on path\\only-a-folder.exe");
  const struct {
    const char* label;
    std::string program;
    std::string reason;  // empty: the system's own words, whatever they are
  } cases[] = {
      {"missing command", "flash-migration-no-such-tool", "not found on PATH"},
      {"only a script of that name on PATH", "only-a-script", "not found on PATH"},
      {"only a folder of that name on PATH", "only-a-folder", "not found on PATH"},
      {"missing path", dir.at("absent.exe"), "no such program file"},
      {"missing path without .exe", dir.at("absent"), "no such program file"},
      {"a folder", dir.make_dir("folder.exe"), "no such program file"},
      {"a .bat", dir.write_file("tool.bat", batch), batch_file},
      {"a .cmd", dir.write_file("tool.cmd", batch), batch_file},
      {"a .BAT in capitals", dir.write_file("TOOL2.BAT", batch), batch_file},
      {"a .bat with a trailing dot", dir.at("tool.bat."), batch_file},
      {"a file that is no program", dir.write_file("garbage.exe", "this is no program\r\n"), ""},
      {"empty name", "", "no program named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const LaunchResult r = launch_process({c.program, "--version"}, false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 2);
    // For a file that isn't a program the wording comes from the system, so just its presence is
    // checked.
    if (c.reason.empty()) {
      EXPECT_FALSE(r.failure.empty());
    } else {
      EXPECT_EQ(r.failure, c.reason);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(from_utf8(marker)));
  EXPECT_TRUE(box_.tool_calls().empty());
}

}  // namespace
}  // namespace flash_migration::testing
