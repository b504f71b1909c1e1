// The console package for Windows, made by the vendors' own packaging rule with a stand-in
// esptool.exe, run whole in the Wine prefix where register_com_port has put a CP210x-like COM3:
// the program finds the port, and every step starts the package's own esptool.exe with the
// package's own images.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"
#include "temp_dir.h"
#include "tool_log.h"

namespace flash_migration::testing {
namespace {

TEST(PackagedConsoleWin32, MigratesTheControllerOnCom3WithTheBundledTool) {
  const TempDir home("fm-technician");
  const TempDir tmp("fm-tmp");
  const TempDir streams("fm-streams");
  const std::string package = home.at("flash_migration.exe");
  write_file(package, read_file(PACKAGED_CONSOLE));
  const std::string log = streams.at("esptool.log");
  // Quiet: the package's own esptool.exe is the stand-in, whose lines would only be in the way.
  const RunResult r = run_program(
      {.argv = {package},
       .env = {{"ESPTOOL_STANDIN_LOG", log}, {"ESPTOOL_STANDIN_QUIET", "1"}, {"TMP", tmp.path()}}});

  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "Detected ports:");
  EXPECT_EQ(out[1], "  - COM3 (Silicon Labs CP210x USB to UART Bridge (COM3))");
  EXPECT_NE(std::find(out.begin(), out.end(), "Migration flash completed successfully."),
            out.end());

  // Each call of the tool, its own bundled copy, with the images as the package unpacked them.
  const std::vector<ToolCall> calls = read_tool_log(log);
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--chip", "auto", "--port", "COM3", "--baud",
                                                     "115200", "flash-id"}));
  EXPECT_EQ(calls[1].args,
            (std::vector<std::string>{"--port", "COM3", "--baud", "921600", "erase_flash"}));
  const std::string unpacked = tmp.path() + "\\flash_migration-";
  for (const ToolCall& call : calls) {
    SCOPED_TRACE(::testing::PrintToString(call));
    EXPECT_EQ(call.exe_dir.rfind(unpacked, 0), 0u);
    EXPECT_EQ(call.argv0, call.exe_dir + "\\esptool");
    EXPECT_TRUE(call.exe_dir_owned);
    EXPECT_EQ(call.stdin_kind, "null");
  }
  ASSERT_EQ(calls[2].args.size(), 8u);
  EXPECT_EQ(calls[2].args[7], calls[2].exe_dir + "\\bootloader.bin");
  EXPECT_EQ(calls[9].args,
            (std::vector<std::string>{"--port", "COM3", "--baud", "115200", "verify_flash",
                                      "0x10000", calls[9].exe_dir + "\\firmware.bin"}));
  // The unpack directory went with the run.
  EXPECT_EQ(list_tree(tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace flash_migration::testing
