// The desktop package as a technician starts it, offscreen, with a hand preloaded into the real
// program that clicks Start Migration, answers Yes, closes the result box and then the window
// (gui_hand.cpp). Same folder as for the console package: a copy of the single file, a failing
// esptool first on PATH, the stand-in serial ports, a temporary directory of its own.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "technician.h"
#include "test_package.h"
#include "tool_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ToolCall;

namespace package_test {
namespace {

class GuiTechnician : public Technician {
 public:
  GuiTechnician() : Technician(PACKAGED_GUI) {}

  std::string hand_log() const { return box().dir().at("boxes.log"); }
  // The boxes the hand saw, one "<icon>\t<title>\t<text>" line each.
  std::vector<std::string> boxes() const {
    std::vector<std::string> lines;
    if (!fs::exists(hand_log())) return lines;
    std::string text = read_file(hand_log());
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  RunOptions gui_options(const std::string& close_when = "") const {
    RunOptions o = options();
    for (auto& change : o.env) {
      // The hand goes in beside the stand-in serial-port library.
      if (change.name == "LD_PRELOAD") change.value = *change.value + ":" + GUI_HAND;
    }
    o.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
    // Qt would otherwise make one under TMPDIR, beside the unpack directory.
    const std::string runtime = box().dir().make_dir("runtime");
    fs::permissions(runtime,
                    fs::perms::owner_all);  // Qt refuses a runtime directory others can read
    o.env.push_back({"XDG_RUNTIME_DIR", runtime});
    o.env.push_back({"GUI_HAND_LOG", hand_log()});
    o.env.push_back(
        {"GUI_HAND_CLOSE_WHEN", close_when.empty() ? std::nullopt : std::optional(close_when)});
    return o;
  }
};

std::string title_of(const std::string& box_line) {
  std::size_t tab = box_line.find('\t');
  return box_line.substr(0, box_line.find('\t', tab + 1));
}

TEST(PackagedGui, RunsWithItsOwnToolAndImagesAndRemovesThemWhenClosed) {
  GuiTechnician t;
  test_support::RunningProgram program = test_support::start_program(t.gui_options());
  std::optional<RunResult> r = program.wait_for(120s);
  ASSERT_TRUE(r.has_value()) << "still running; boxes seen: " << t.boxes().size();
  EXPECT_EQ(r->status, 0) << r->err;

  std::vector<std::string> boxes = t.boxes();
  ASSERT_EQ(boxes.size(), 2u) << r->err;
  EXPECT_EQ(title_of(boxes[0]), "question\tConfirm Migration");
  EXPECT_EQ(title_of(boxes[1]), "information\tVelmora Migration") << boxes[1];

  std::vector<ToolCall> calls = t.box().tool_calls();
  ASSERT_EQ(calls.size(), 10u);  // probe, erase, four writes, four verifies
  std::string dir = unpack_dir_of(calls);
  EXPECT_EQ(fs::path(dir).parent_path(), fs::path(t.tmp()));
  EXPECT_EQ(calls[0].exe_dir_mode, "0700");
  EXPECT_TRUE(calls[0].exe_dir_owned);
  EXPECT_EQ(calls[5].args.back(), dir + "/firmware.bin");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

TEST(PackagedGui, ClosingMidRunRemovesTheDirectoryAndLeavesTheToolRunning) {
  GuiTechnician t;
  const std::string pidfile = t.box().dir().at("tool.pid");
  t.box().set_script({"0", "pidfile " + pidfile + " sleep 30000 0"});  // the erase hangs
  test_support::RunningProgram program = test_support::start_program(t.gui_options(pidfile));
  pid_t tool = wait_for_tool(pidfile);
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 0) << r->err;
  // The tool is not stopped: it still runs from its removed file.
  EXPECT_EQ(::kill(tool, 0), 0);
  end_tool(tool);

  std::string dir = unpack_dir_of(t.box().tool_calls());
  ASSERT_FALSE(dir.empty());
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

TEST(PackagedGui, ARefusedPackageSaysWhyInAnErrorBoxAndOnStandardError) {
  GuiTechnician t;
  PackageParts parts = split_package(read_file(PACKAGED_GUI));
  write_file(t.package(),
             make_package(
                 parts.program,
                 make_tar({file("esptool", "#!/bin/sh\n", 0755), file("../escaped.txt", "x")}), 2));
  const std::string line =
      "flash_migration: refused package entry \"../escaped.txt\": it climbs out of the unpack "
      "directory";
  test_support::RunningProgram program = test_support::start_program(t.gui_options());
  std::optional<RunResult> r = program.wait_for(60s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 1);
  EXPECT_NE(r->err.find(line + "\n"), std::string::npos) << r->err;
  EXPECT_EQ(t.boxes(), std::vector<std::string>{"critical\tVelmora Migration\t" + line});
  EXPECT_EQ(t.box().tool_calls().size(), 0u);
  EXPECT_EQ(list_tree(t.tmp()), std::vector<std::string>{});
}

}  // namespace
}  // namespace package_test
